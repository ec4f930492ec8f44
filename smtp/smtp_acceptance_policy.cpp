#include "smtp/smtp_acceptance_policy.h"

#include <exception>

#include "core/relay_abuse_notice.h"
#include "core/text.h"
#include "message/system_headers.h"
#include "smtp/site_networks.h"

namespace mailwick {

TEMailAddressList UniqueRecipients(const TEMailAddressList& rcptList) {
  TEMailAddressList unique;
  for (const TEMailAddressItem& item : rcptList) {
    if (item.Address.empty()) continue;
    bool seen = false;
    for (const TEMailAddressItem& kept : unique) seen = seen || SameText(kept.Address, item.Address);
    if (!seen) unique.Add(item);
  }
  return unique;
}

TSMTPAcceptancePolicy::TSMTPAcceptancePolicy(const TSettings& settings, TLogs& logs, const TBlacklists& blacklists,
                                             TMailStore& store, const TMainWindowLink& mainWindow,
                                             TSMTPPolicyHooks hooks)
    : Settings(settings),
      Logs(logs),
      Blacklists(blacklists),
      Store(store),
      MainWindow(mainWindow),
      Hooks(std::move(hooks)) {}

std::optional<TClientRec> TSMTPAcceptancePolicy::LocalSender(const TSMTPSession& session) const {
  // Anyone can write a local address into MAIL FROM; from outside the site's
  // networks it would make this server an open relay.
  if (!IsSiteNetworkAddress(session.PeerIP)) return std::nullopt;
  return Settings.FindClientByAddress(session.From);
}

bool TSMTPAcceptancePolicy::InLocalDomain(const std::string& address) const {
  // Domains know no letter case; "x@EXAMPLE.ORG" must not leave as foreign
  // mail and come straight back through the domain's mail exchanger.
  return mailwick::InLocalDomain(LowerCase(address), LowerCase(Settings.Values().domain));
}

void TSMTPAcceptancePolicy::SMTPServer1Connect(TSMTPSession& session, std::string& refusalLine) {
  if (!Blacklists.IsBlacklistedIP(session.PeerIP)) return;
  refusalLine = kAccessDenied;
  Logs.LogLine(TLogName::Smtp, "Connection Rejected: IP is blacklisted (" + session.PeerIP + ")");
}

void TSMTPAcceptancePolicy::SMTPServer1CommandMAIL(TSMTPSession& session, const std::string& emailAddress,
                                                   bool& accept) {
  TTrayStateScope tray(MainWindow, TTrayState::ClientServed);
  accept = false;
  if (Blacklists.IsBlacklistedEmail(emailAddress)) {
    Logs.LogLine(TLogName::Smtp,
                 "Connection Rejected: Sender is blacklisted (" + emailAddress + ")(" + session.PeerIP + ")");
    return;
  }
  if (Blacklists.IsBlacklistedDomain(emailAddress)) {
    Logs.LogLine(TLogName::Smtp,
                 "Connection Rejected: Domain is blacklisted (" + emailAddress + ")(" + session.PeerIP + ")");
    return;
  }
  session.From = emailAddress;
  Logs.LogDebugSeparator(TLogName::Smtp);
  Logs.LogDebug(TLogName::Smtp, "Connection from " + emailAddress + " (" + session.PeerIP + ")");
  accept = true;
}

void TSMTPAcceptancePolicy::SMTPServer1CommandRCPT(TSMTPSession& session, const std::string& emailAddress,
                                                   bool& accept, bool& /*toForward*/, std::string& customError) {
  TTrayStateScope tray(MainWindow, TTrayState::ClientServed);
  const std::optional<TClientRec> recipientAccount = Settings.FindClientByAddress(emailAddress);

  // Checked first, for every sender: an unknown local address accepted from
  // a local sender would go out to the domain's mail exchanger, which is
  // this server, and come back for ever.
  if (!recipientAccount && InLocalDomain(emailAddress)) {
    customError = "Account " + emailAddress + " not known at this domain";
    Logs.LogLine(TLogName::Smtp, "Unknown account " + emailAddress + " rejected");
    return;
  }
  if (const std::optional<TClientRec> sender = LocalSender(session)) {
    accept = true;
    Logs.LogLine(TLogName::Smtp, "Message from " + sender->address + " to " + emailAddress + " accepted");
    return;
  }
  if (recipientAccount) {
    accept = true;
    Logs.LogLine(TLogName::Smtp, "Message from " + session.From + " to " + emailAddress + " accepted");
    return;
  }
  const TSettingsValues values = Settings.Values();
  if (values.relay) {
    accept = true;
    Logs.LogLine(TLogName::Smtp,
                 "Relay from " + session.From + "(" + session.PeerIP + ") to " + emailAddress + " accepted");
    return;
  }
  customError = "Relay request denied (" + emailAddress + ")";
  Logs.LogLine(TLogName::Smtp, "Relay request denied (From: " + session.From + ", To: " + emailAddress + ")");
  if (values.sendrelayabuse)
    SendRelayAbuseNotice(session.From, session.PeerIP, Settings, Logs, Store,
                         Hooks.ReverseLookup ? Hooks.ReverseLookup : TReverseLookup(ReverseLookup));
}

std::string TSMTPAcceptancePolicy::SaveCopy(const std::string& folder, const TMessage& message) {
  // Number and file are taken in one step under the folder's lock, and the
  // file appears whole and synced, or not at all.
  const std::string path = Store.SaveNewMessage(folder, message);
  Logs.LogDebug(TLogName::Smtp, "Saved: " + path);
  return path;
}

void TSMTPAcceptancePolicy::StoreOutgoing(const TClientRec& sender, TMessage& message,
                                          const TEMailAddressList& recipients) {
  const std::string folder = Store.OutboundFolder(sender.address);
  const THeaderList received = message.Headers;
  try {
    for (const TEMailAddressItem& recipient : recipients) {
      SetRcptTo(message.Headers, recipient.Address);
      SaveCopy(folder, message);
      message.Headers = received;
    }
  } catch (...) {
    message.Headers = received;
    throw;
  }
}

void TSMTPAcceptancePolicy::StoreIncoming(TMessage& message, const TEMailAddressList& recipients) {
  bool nothingStored = true;
  for (const TEMailAddressItem& recipient : recipients) {
    const std::optional<TClientRec> account = Settings.FindClientByAddress(recipient.Address);
    if (!account) continue;
    SaveCopy(Store.InboundFolder(account->address), message);
    nothingStored = false;
    SweepSpam(*account);
  }
  if (nothingStored && Settings.Values().relay) SaveCopy(Store.RelayFolder(), message);
}

void TSMTPAcceptancePolicy::SweepSpam(const TClientRec& client) {
  // The message is stored already: a sweep that fails must not refuse it,
  // or the sender's retry would store it a second time.
  try {
    Store.SweepSpam(client);
  } catch (const std::exception& failure) {
    Logs.LogLine(TLogName::Smtp, failure.what());
  }
}

void TSMTPAcceptancePolicy::SMTPServer1ReceiveMessageParsed(TSMTPSession& session, TMessage& message,
                                                            const TEMailAddressList& rcptList,
                                                            std::string& customError) {
  TTrayStateScope tray(MainWindow, TTrayState::ClientServed);
  Logs.LogLine(TLogName::Smtp, "Message received from: " + session.From);
  Logs.LogDebug(TLogName::Smtp, "Message from: " + message.From.Name + " (" + message.From.Address + ")");

  // One copy per accepted envelope recipient; the header lists name whom
  // the sender chose to show, not whom the mail is for.
  const TEMailAddressList recipients = UniqueRecipients(rcptList);
  try {
    if (const std::optional<TClientRec> sender = LocalSender(session))
      StoreOutgoing(*sender, message, recipients);
    else
      StoreIncoming(message, recipients);
  } catch (const std::exception& failure) {
    // Copies already written stay; the refusal makes the sender try again
    // rather than lose the mail.
    Logs.LogLine(TLogName::Smtp, failure.what());
    customError = failure.what();
    if (Trim(customError).empty()) customError = "Message could not be stored";
  }
}

void TSMTPAcceptancePolicy::SMTPServer1Disconnect(TSMTPSession& /*session*/) {
  // The cycle's own busy flag makes this return at once while another runs.
  if (Hooks.DeliverMail) Hooks.DeliverMail();
}

}  // namespace mailwick
