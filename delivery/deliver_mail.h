// The delivery cycle: empties the accounts' outbound folders, which are the
// only queue. A local pass moves mail for accounts of this system into their
// inbound folders; when the "deliver" switch is on, an external pass sends
// every other file by SMTP to the mail exchanger of its recipient's domain.
// A file that cannot be sent stays and is tried again on every later cycle.
//
// Nothing is lost to a crash: a file leaves an outbound folder only after its
// copy is durably in an inbound folder or the mail exchanger has accepted the
// end of its data. A crash in between sends or stores it once more.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "delivery/dns_resolver.h"
#include "message/mail_date.h"
#include "smtp/smtp_client.h"

namespace mailwick {

class TSettings;
class TLogs;
class TMailStore;
class TPendingDeletes;
class TMainWindowLink;
struct TClientRec;

inline constexpr int kDeliveryConnectTimeout = 30000;  // ms

// Where the external pass finds its peers and how long it waits for them.
// Only tests change these, to reach servers on unprivileged loopback ports
// and to see a silent exchanger time out within seconds, not minutes.
struct TDeliveryOptions {
  uint16_t DNSPort = kDNSPort;
  int SMTPPort = kSMTPDefaultPort;
  int ConnectTimeout = kDeliveryConnectTimeout;
  int ReplyTimeout = kSMTPReplyTimeout;
  int DataEndTimeout = kSMTPDataEndTimeout;
  std::function<TMailTime()> Now = [] { return std::chrono::system_clock::now(); };
};

class TMailDelivery {
 public:
  TMailDelivery(const TSettings& settings, TLogs& logs, TMailStore& store, TPendingDeletes& pendingDeletes,
                const TMainWindowLink& mainWindow, TDeliveryOptions options = {});
  TMailDelivery(const TMailDelivery&) = delete;
  TMailDelivery& operator=(const TMailDelivery&) = delete;

  // One cycle; any thread. A call while another cycle runs returns at once:
  // its mail goes out with a later cycle. Everything it has to say goes to
  // the "local" and "delivery" logs; it never throws.
  void DeliverMail();

  // The local pass over every account's outbound folder.
  void DeliverLocalMail();
  // The external pass over one account's outbound folder.
  void DeliverExternalMail(const TClientRec& account);

  bool DeliveryBusy() const { return Busy.test(); }

 private:
  const TSettings& Settings;
  TLogs& Logs;
  TMailStore& Store;
  TPendingDeletes& PendingDeletes;
  const TMainWindowLink& MainWindow;
  const TDeliveryOptions Options;
  std::atomic_flag Busy;
};

}  // namespace mailwick
