#include "delivery/uplink_fetch.h"

#include <exception>
#include <limits>
#include <optional>
#include <string>

#include "message/message.h"

namespace mailwick {

TUplinkFetch::TUplinkFetch(const TSettings& settings, TLogs& logs, TMailStore& store, const TMainWindowLink& mainWindow)
    : Settings(settings), Logs(logs), Store(store), MainWindow(mainWindow) {}

void TUplinkFetch::RetrieveAllUplinkMail() {
  if (!Settings.Values().retrieve) return;
  for (const TClientRec& client : Settings.Clients()) RetrieveUplinkMail(client);
}

void TUplinkFetch::FetchAccount(TPOP3& pop3, const TClientRec& client, int& count) {
  pop3.Connect(ConnectTimeoutMs);
  if (!pop3.Connected()) return;
  count = pop3.CheckMessages();
  Logs.LogDebug(TLogName::Retrieval, "Num Msgs: " + std::to_string(count));
  TMessage message;
  for (int number = 1; number <= count; ++number) {
    message.Clear();
    // Read verbatim, written through the header generator (NoEncode false).
    message.NoDecode = true;
    // The store's answer is the only proof the message is safe: DELE only then.
    if (pop3.Retrieve(number, message) && Store.StoreInInbound(message, client.address)) pop3.Delete(number);
  }
  pop3.Disconnect();
  Store.SweepSpam(client);
}

void TUplinkFetch::RetrieveUplinkMail(const TClientRec& client) {
  if (client.pophost.empty() || client.popport == 0) return;
  MainWindow.SetTrayState(TTrayState::Busy);
  Logs.LogDebugSeparator(TLogName::Retrieval);
  Logs.LogDebug(TLogName::Retrieval, "Retrieving uplink mail for " + client.address);

  int count = 0;
  std::optional<std::string> failure;
  {
    TPOP3 pop3;
    pop3.Host = client.pophost;
    pop3.Username = client.username;
    pop3.Password = client.password;
    pop3.ReadTimeoutMs = ReadTimeoutMs;
    pop3.OnStatus = [this](const std::string& text) { Logs.LogDebug(TLogName::Retrieval, text); };
    try {
      // A port the settings cannot mean must not be cut down to another one.
      if (client.popport < 1 || client.popport > std::numeric_limits<uint16_t>::max())
        throw std::runtime_error("Invalid port " + std::to_string(client.popport));
      pop3.Port = static_cast<uint16_t>(client.popport);
      FetchAccount(pop3, client, count);
    } catch (const std::exception& error) {
      failure = error.what();
    } catch (...) {
      failure = "Unknown failure";
    }
  }  // the client goes here, closing a connection a failure left open

  if (!Settings.Debug() && count > 0)
    Logs.LogLine(TLogName::Retrieval, "Retrieved " + std::to_string(count) + " for " + client.address);
  if (failure) Logs.LogLine(TLogName::Retrieval, *failure + "(" + client.address + ")");
  MainWindow.SetTrayState(TTrayState::Idle);
}

}  // namespace mailwick
