// The uplink fetch: each account may name a remote POP3 mailbox (pophost,
// popport, username, password) whose mail is collected into the account's
// inbound on every timer tick, after the delivery cycle. A message is deleted
// on the server only once the store has it whole and durable; a session that
// fails before QUIT commits none of its deletions, so what was stored may
// come again next time, but nothing is lost.
#pragma once

#include <string_view>

#include "core/logs.h"
#include "core/mail_store.h"
#include "core/main_window.h"
#include "core/settings.h"
#include "pop3/pop3_client.h"

namespace mailwick {

inline constexpr int kUplinkConnectTimeoutMs = 10000;

class TUplinkFetch {
 public:
  TUplinkFetch(const TSettings& settings, TLogs& logs, TMailStore& store, const TMainWindowLink& mainWindow);

  // One fetch per account, in account-table order, when "retrieve" is on.
  // Main thread only (the timer tick, whose busy flag keeps fetches apart).
  void RetrieveAllUplinkMail();
  // One fetch for one account. Never throws: a failure goes to the
  // "retrieval" log as its text + "(" + address + ")".
  void RetrieveUplinkMail(const TClientRec& client);

  // Limits of each POP3 session; tests shorten them.
  int ConnectTimeoutMs = kUplinkConnectTimeoutMs;
  int ReadTimeoutMs = kPOP3ReadTimeoutMs;

 private:
  // Sets `count` to the server's message count as soon as it is known, so a
  // failure later in the session still reports it.
  void FetchAccount(TPOP3& pop3, const TClientRec& client, int& count);

  const TSettings& Settings;
  TLogs& Logs;
  TMailStore& Store;
  const TMainWindowLink& MainWindow;
};

}  // namespace mailwick
