// The client side of POP3 (RFC 1939) as the uplink fetch needs it: USER/PASS
// login, STAT, RETR into a message record, DELE and QUIT.
//
// Every command is one line with CR LF and one reply line: "+OK" or "-ERR"
// (either case) and a text. A "-ERR" where "+OK" is needed fails with
// TPOP3ReplyError carrying the server's text; any other status word fails
// with "Unrecognized POP3 Response Header:", a line break and the reply's
// text in double quotes. Network failures arrive as TConnectionError.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "net/rfc_reply.h"
#include "net/tcp_connection.h"

namespace mailwick {

class TMessage;

inline constexpr int kPOP3DefaultPort = 110;
// A server that stops answering must not hold the fetch, and with it the
// main thread's timer tick, for ever; a message of tens of megabytes still
// moves well within this.
inline constexpr int kPOP3ReadTimeoutMs = 5 * 60 * 1000;
inline constexpr const char* kUnrecognizedPOP3Response = "Unrecognized POP3 Response Header:";

// Status codes of the reply record: the status word as a number.
inline constexpr int kPOP3Ok = 1;
inline constexpr int kPOP3Err = 2;

// "-ERR" where "+OK" was required; what() is the server's reply text.
struct TPOP3ReplyError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A reply whose status word is neither "+OK" nor "-ERR".
struct TPOP3ProtocolError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class TPOP3 {
 public:
  TPOP3() = default;
  // Closes a connection still open, without QUIT: after a failure the
  // session must end without committing its deletions.
  ~TPOP3() = default;
  TPOP3(const TPOP3&) = delete;
  TPOP3& operator=(const TPOP3&) = delete;

  std::string Host;
  uint16_t Port = kPOP3DefaultPort;
  std::string Username;
  std::string Password;
  int ReadTimeoutMs = kPOP3ReadTimeoutMs;
  // Status notices of the connection: "Connected.", "Disconnecting.", "Disconnected.".
  std::function<void(const std::string&)> OnStatus;

  // Opens the connection within `timeoutMs`, reads the greeting ("+OK"
  // required) and logs in with USER and PASS.
  void Connect(int timeoutMs);
  bool Connected() const { return Connection.Connected(); }

  // STAT: the count before the first blank of the reply text (0 for an
  // empty text). Throws std::runtime_error when that is no number.
  int CheckMessages();
  // RETR: true and the message read into `message` (in its NoDecode mode) on
  // "+OK"; false, with nothing more read, on "-ERR".
  bool Retrieve(int number, TMessage& message);
  // DELE ("+OK" required).
  void Delete(int number);
  // QUIT, its reply not awaited, then closes. Nothing when not connected.
  void Disconnect();

  // The last reply: code kPOP3Ok / kPOP3Err, TextCode the status word as
  // sent, Text its one line after the status word and one blank.
  const TRFCReply& LastCmdResult() const { return LastReply; }

 private:
  // Reads one reply line into LastReply; fails on an unknown status word.
  int ReadReply();
  // Writes `command` and reads its reply; with `okRequired`, "-ERR" fails.
  int SendCmd(std::string_view command, bool okRequired = true);
  void RequireOk();

  TTCPConnection Connection;
  TRFCReply LastReply;
};

}  // namespace mailwick
