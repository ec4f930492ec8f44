// Who may hand mail to the SMTP server, and where received mail is kept.
// The protocol server asks these handlers about the client, each sender and
// each recipient, and hands them every finished message; they answer through
// in-out parameters and never see the connection. Every decision goes to the
// "smtp" log.
//
// Storing follows the envelope: one copy per accepted recipient. Mail from a
// local account (sent from the site's own networks) goes to that account's
// outbound folder, one file per recipient marked with "X-RCPT-TO"; other mail
// goes straight into the inbound of each local recipient, or, when it has
// none and relaying is on, into the relay folder.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/blacklists.h"
#include "core/logs.h"
#include "core/mail_store.h"
#include "core/main_window.h"
#include "core/settings.h"
#include "message/address.h"
#include "message/message.h"
#include "platform/reverse_lookup.h"
#include "smtp/smtp_session.h"

namespace mailwick {

inline constexpr std::string_view kAccessDenied = "Access denied";

// The parts of the program the handlers reach beyond the settings, logs,
// blacklists and store. Empty members do nothing.
struct TSMTPPolicyHooks {
  std::function<void()> DeliverMail;  // one delivery cycle, run at every disconnect
  TReverseLookup ReverseLookup;  // for the relay-abuse notice; empty: the system resolver
};

class TSMTPAcceptancePolicy {
 public:
  TSMTPAcceptancePolicy(const TSettings& settings, TLogs& logs, const TBlacklists& blacklists, TMailStore& store,
                        const TMainWindowLink& mainWindow, TSMTPPolicyHooks hooks = {});
  TSMTPAcceptancePolicy(const TSMTPAcceptancePolicy&) = delete;
  TSMTPAcceptancePolicy& operator=(const TSMTPAcceptancePolicy&) = delete;

  // After the greeting. A client on the IP blacklist gets `refusalLine`
  // ("Access denied"), which the server writes before it closes the
  // connection; otherwise `refusalLine` stays empty.
  void SMTPServer1Connect(TSMTPSession& session, std::string& refusalLine);
  // Refuses a sender on the e-mail or domain blacklist; takes any other as
  // the session's From.
  void SMTPServer1CommandMAIL(TSMTPSession& session, const std::string& emailAddress, bool& accept);
  // A refusal either leaves `accept` false or gives the text of the reply in
  // `customError`.
  void SMTPServer1CommandRCPT(TSMTPSession& session, const std::string& emailAddress, bool& accept,
                              bool& toForward, std::string& customError);
  // Stores the message for the envelope recipients `rcptList`. The positive
  // reply may follow only when this returns with `customError` empty: every
  // copy is then on disk. A storing failure comes back as `customError`.
  void SMTPServer1ReceiveMessageParsed(TSMTPSession& session, TMessage& message, const TEMailAddressList& rcptList,
                                       std::string& customError);
  void SMTPServer1Disconnect(TSMTPSession& session);

 private:
  // The account the session's sender is, when the client may speak for it.
  std::optional<TClientRec> LocalSender(const TSMTPSession& session) const;
  bool InLocalDomain(const std::string& address) const;
  std::string SaveCopy(const std::string& folder, const TMessage& message);
  void StoreOutgoing(const TClientRec& sender, TMessage& message, const TEMailAddressList& recipients);
  void StoreIncoming(TMessage& message, const TEMailAddressList& recipients);
  void SweepSpam(const TClientRec& client);

  const TSettings& Settings;
  TLogs& Logs;
  const TBlacklists& Blacklists;
  TMailStore& Store;
  const TMainWindowLink& MainWindow;
  const TSMTPPolicyHooks Hooks;
};

// The envelope recipients, each address once (compared without regard to
// case, the first spelling kept), in RCPT order; empty addresses left out.
TEMailAddressList UniqueRecipients(const TEMailAddressList& rcptList);

}  // namespace mailwick
