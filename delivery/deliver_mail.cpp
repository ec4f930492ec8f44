#include "delivery/deliver_mail.h"

#include <map>
#include <optional>
#include <vector>

#include "core/logs.h"
#include "core/mail_store.h"
#include "core/main_window.h"
#include "core/pending_deletes.h"
#include "core/settings.h"
#include "core/text.h"
#include "delivery/mail_exchange.h"
#include "delivery/undeliverable_notice.h"
#include "message/message.h"
#include "message/system_headers.h"
#include "platform/files.h"

namespace mailwick {

namespace {

// The message files of an outbound folder, in name order.
std::vector<std::string> OutboundFiles(const std::string& folder) {
  std::vector<std::string> names;
  for (const TFolderEntry& entry : ListFolder(folder, std::string(kMessageExtension)))
    if (!entry.IsFolder) names.push_back(entry.Name);
  return names;
}

// Loads a message as stored, noting which file it came from. Nothing when the
// file has gone since the listing (deleted on the admin site, or delivered).
std::optional<TFileIdentity> LoadOutbound(TMessage& message, const std::string& path) {
  std::optional<TFileIdentity> identity = IdentifyFile(path);
  if (!identity) return std::nullopt;
  message.Clear();
  message.NoEncode = true;
  message.NoDecode = true;
  message.LoadFromFile(path);
  return identity;
}

// Whether `path` still names the file that was loaded: only that one may be
// deleted once its message is delivered.
bool StillTheSameFile(const std::string& path, const TFileIdentity& identity) {
  return IdentifyFile(path) == identity;
}

}  // namespace

TMailDelivery::TMailDelivery(const TSettings& settings, TLogs& logs, TMailStore& store,
                             TPendingDeletes& pendingDeletes, const TMainWindowLink& mainWindow,
                             TDeliveryOptions options)
    : Settings(settings),
      Logs(logs),
      Store(store),
      PendingDeletes(pendingDeletes),
      MainWindow(mainWindow),
      Options(std::move(options)) {}

void TMailDelivery::DeliverMail() {
  if (Busy.test_and_set()) return;
  struct TClearBusy {
    std::atomic_flag& Flag;
    ~TClearBusy() { Flag.clear(); }
  } clearBusy{Busy};

  DeliverLocalMail();
  if (!Settings.Values().deliver) return;
  for (const TClientRec& account : Settings.Clients()) DeliverExternalMail(account);
}

void TMailDelivery::DeliverLocalMail() {
  try {
    const std::vector<TClientRec> accounts = Settings.Clients();
    TMessage message;
    for (const TClientRec& sender : accounts) {
      const std::string folder = Store.OutboundFolder(sender.address);
      for (const std::string& name : OutboundFiles(folder)) {
        const std::string path = folder + "/" + name;
        std::optional<TFileIdentity> identity = LoadOutbound(message, path);
        if (!identity) continue;
        const std::string recipient = FindRcptTo(message.Headers).value_or("");
        if (recipient.empty()) continue;
        // Letter case never makes a local recipient remote: such mail would go
        // to the local domain's mail exchanger, which is this server, and come
        // back here for ever.
        std::optional<TClientRec> target = Settings.FindClientByAddress(recipient);
        if (!target) continue;
        RemoveRcptTo(message.Headers);
        // A store that failed has said so in the "retrieval" log; counting it
        // here as delivered would show it on the status page every cycle.
        if (!Store.StoreInInbound(message, target->address)) continue;
        Logs.LogLine(TLogName::Local, "Local mail from " + sender.address + " to " + target->address);
        if (StillTheSameFile(path, *identity)) DeleteFile(path);
      }
    }
  } catch (const std::exception& failure) {
    Logs.LogLine(TLogName::Local, "Error delivering local mail: " + std::string(failure.what()));
  }
}

void TMailDelivery::DeliverExternalMail(const TClientRec& account) {
  const std::string folder = Store.OutboundFolder(account.address);
  std::vector<std::string> names;
  try {
    names = OutboundFiles(folder);
  } catch (const std::exception& failure) {
    Logs.LogLine(TLogName::Delivery, failure.what() + std::string("(") + account.address + ")");
    return;
  }
  if (names.empty()) return;

  MainWindow.SetTrayState(TTrayState::Busy);
  Logs.LogSeparator(TLogName::Delivery);
  Logs.LogLine(TLogName::Delivery, "Sending mail from " + account.address);

  const TSettingsValues values = Settings.Values();
  int count = 0;
  try {
    // Destroyed before the marks are carried out: a connection still open
    // is closed without QUIT.
    TSMTP client;
    client.Port = Options.SMTPPort;
    client.ReplyTimeout = Options.ReplyTimeout;
    client.DataEndTimeout = Options.DataEndTimeout;
    client.HeloName = values.domain;
    TMessage message;
    std::string lastHost;
    // One look-up per domain and pass: the answer does not change within a
    // pass, and a DNS server that does not answer costs its time-out once
    // rather than once per file. Each file still logs its own outcome.
    std::map<std::string, TMailExchangeLookup, std::less<>> exchanges;

    for (const std::string& name : names) {
      const std::string path = folder + "/" + name;
      std::optional<TFileIdentity> identity = LoadOutbound(message, path);
      if (!identity) continue;

      std::string recipient = message.Recipients.Text();
      if (std::optional<std::string> rcptTo = FindRcptTo(message.Headers)) recipient = *rcptTo;
      if (recipient.empty()) continue;
      Logs.LogDebug(TLogName::Delivery, "Recipient: " + recipient);

      // The envelope names this one recipient alone.
      TEMailAddressList envelope;
      envelope.SetText(recipient);
      const std::string lookupAddress = envelope.Empty() ? recipient : envelope[0].Address;
      std::string domain = MailExchangeDomain(lookupAddress);
      auto known = exchanges.find(domain);
      if (known == exchanges.end())
        known = exchanges
                    .emplace(std::move(domain), ResolveMailExchange(lookupAddress, values.dnshost,
                                                                    kDeliveryDNSTimeout, Options.DNSPort))
                    .first;
      const TMailExchangeLookup& lookup = known->second;
      if (!lookup.Error.empty())
        Logs.LogLine(TLogName::Delivery, "Error resolving mail exchange: " + lookup.Error);
      const std::string host = lookup.Host;
      client.Host = host;
      if (host.empty()) {
        Logs.LogLine(TLogName::Delivery, "Error resolving mail exchange for " + recipient);
        continue;
      }

      message.Recipients = envelope;
      message.CCList.Clear();
      message.BccList.Clear();
      RemoveRcptTo(message.Headers);

      try {
        if (host != lastHost) {
          client.Disconnect();
          lastHost = host;
        }
        if (!client.Connected()) client.Connect(Options.ConnectTimeout);
        client.Send(message);
        ++count;
        // The exchanger has taken responsibility for the message; the file
        // goes when this account's pass ends. A file replaced meanwhile under
        // the same name is another message and stays.
        if (StillTheSameFile(path, *identity)) PendingDeletes.Mark(path);
        Logs.LogDebug(TLogName::Delivery, "Sent mail to: " + recipient);
      } catch (const std::exception& failure) {
        Logs.LogLine(TLogName::Delivery, "Send Error: " + std::string(failure.what()) + " (Host: " + host + ")");
        NotifyUndeliverable(path, Settings, Logs, Store, Options.Now());
      }
    }
  } catch (const std::exception& failure) {
    Logs.LogLine(TLogName::Delivery, failure.what() + std::string("(") + account.address + ")");
  }
  PendingDeletes.CarryOut(folder + "/");

  Logs.LogLine(TLogName::Delivery, std::to_string(count) + " messages sent");
  MainWindow.SetTrayState(TTrayState::Idle);
}

}  // namespace mailwick
