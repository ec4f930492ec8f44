// SMTP sessions from anyone on the internet: the real server with its
// acceptance policy and a store in a scratch folder, one connection per
// input. Whatever the bytes, the server must answer, store or refuse, and
// hang up without crashing, and every line it writes is a reply line.
#include <cctype>

#include "core/mail_store.h"
#include "core/settings.h"
#include "session_support.h"
#include "smtp/smtp_acceptance_policy.h"
#include "smtp/smtp_server.h"
#include "store_support.h"

namespace mailwick {
namespace {

// The store and its kin come first (the base): the server ends before them.
struct TSMTPFixture : fuzz::TStoreFixture {
  TSMTPFixture()
      : TStoreFixture(fuzz::ScratchFolder()),
        Policy(Settings, Logs, Blacklists, Store, Link,
               TSMTPPolicyHooks{.DeliverMail = [] {}, .ReverseLookup = [](const std::string&) { return "Error: 1"; }}) {
    TSettingsValues values;
    values.domain = "example.org";
    values.debug = true;
    values.sendrelayabuse = true;
    Settings.SetValues(values);
    std::vector<TClientRec> clients = {{"alice@example.org", "", 0, "alice", "secret"},
                                       {"postmaster@example.org", "", 0, "postmaster", "secret"}};
    for (const TClientRec& client : clients) {
      CreateFolders(Store.InboundFolder(client.address));
      CreateFolders(Store.OutboundFolder(client.address));
    }
    Settings.SetClients(clients);
    Server.OnClientConnect = [this](TSMTPSession& s, std::string& refusal) { Policy.SMTPServer1Connect(s, refusal); };
    Server.OnCommandMAIL = [this](TSMTPSession& s, const std::string& a, bool& accept) {
      Policy.SMTPServer1CommandMAIL(s, a, accept);
    };
    Server.OnCommandRCPT = [this](TSMTPSession& s, const std::string& a, bool& accept, bool& forward,
                                  std::string& error) { Policy.SMTPServer1CommandRCPT(s, a, accept, forward, error); };
    Server.OnReceiveMessageParsed = [this](TSMTPSession& s, TMessage& m, const TEMailAddressList& r,
                                           std::string& error) { Policy.SMTPServer1ReceiveMessageParsed(s, m, r, error); };
    Server.OnClientDisconnect = [this](TSMTPSession& s) { Policy.SMTPServer1Disconnect(s); };
    Server.Bindings = {{"127.0.0.1", 0}};
    Server.SetActive(true);
    Port = Server.BoundBindings().at(0).Port;
  }

  TSMTPAcceptancePolicy Policy;
  TSMTPServer Server;  // last: its threads end before what they use
  int Port = 0;
};

}  // namespace
}  // namespace mailwick

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mailwick;
  static TSMTPFixture* fixture = new TSMTPFixture;  // lives until exit, threads and all
  const std::string replies = fuzz::Converse(fixture->Port, fuzz::AsText(data, size));
  fuzz::WaitUntilIdle(fixture->Server);
  fuzz::ResetFolder(fixture->Folder, fixture->Logs);

  FUZZ_CHECK(replies.starts_with("220 "));
  size_t start = 0;
  while (start < replies.size()) {
    size_t end = replies.find("\r\n", start);
    FUZZ_CHECK(end != std::string::npos);
    const std::string_view line = std::string_view(replies).substr(start, end - start);
    // "503 " and the like: three digits, then a blank or "-".
    FUZZ_CHECK(line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) &&
               std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2])) &&
               (line[3] == ' ' || line[3] == '-'));
    start = end + 2;
  }
  return 0;
}
