// What one SMTP connection knows about its client and its mail transaction.
// The protocol server keeps it per connection and changes it by the
// commands; the acceptance policy reads it and sets the sender. It holds no
// socket, so the policy can be driven without a connection.
#pragma once

#include <cstdint>
#include <string>

#include "message/address.h"

namespace mailwick {

enum class TSMTPState : uint8_t { None = 0, Helo = 1, Mail = 2, Rcpt = 3, DataDone = 4 };

struct TSMTPSession {
  std::string PeerIP;  // the client's address as text (dotted for IPv4)
  TSMTPState SMTPState = TSMTPState::None;
  std::string From;            // envelope sender, set by the policy when it takes MAIL
  TEMailAddressList RCPTList;  // accepted envelope recipients, in RCPT order
  bool HELO = false;
  bool EHLO = false;  // never set: EHLO is refused
  // Authentication is off; kept for the record only.
  std::string Username;
  std::string Password;
  bool LoggedIn = false;
};

}  // namespace mailwick
