// The uplink fetch against any POP3 server: the input is everything the
// server says, sent at once from a loopback socket in this process, which
// then hangs up its sending side and reads the client's commands until the
// client closes. The real fetch (TUplinkFetch over TPOP3) stores into a
// scratch account. Whatever the server says, the fetch must come back
// (never throw, never wait past the input), its commands must follow the
// session's order, a DELE must follow the RETR of a message the store
// took, and a session that did not reach QUIT must leave a failure line.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "core/text.h"
#include "delivery/uplink_fetch.h"
#include "fuzz_support.h"
#include "session_support.h"
#include "store_support.h"

namespace mailwick {
namespace {

const char kAddress[] = "ann@example.org";

// A listening socket on loopback; Serve answers one connection.
class TScriptedServer {
 public:
  TScriptedServer() {
    Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (Fd < 0 || ::bind(Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(Fd, 4) != 0 ||
        ::getsockname(Fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      std::abort();
    Port = ntohs(address.sin_port);
  }

  // Accepts one connection, sends `said`, hangs up its sending side and
  // returns what the client sent until it closed.
  std::string Serve(std::string_view said) const {
    int peer;
    do peer = ::accept4(Fd, nullptr, nullptr, SOCK_CLOEXEC);
    while (peer < 0 && errno == EINTR);
    if (peer < 0) std::abort();
    size_t put = 0;
    while (put < said.size()) {
      const ssize_t sent = ::send(peer, said.data() + put, said.size() - put, MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) break;  // the client gave up and closed
      put += static_cast<size_t>(sent);
    }
    ::shutdown(peer, SHUT_WR);
    std::string heard;
    char buffer[4096];
    while (true) {
      pollfd wait{peer, POLLIN, 0};
      int ready;
      do ready = ::poll(&wait, 1, fuzz::kSessionReadTimeoutMs);
      while (ready < 0 && errno == EINTR);
      if (ready <= 0) {
        std::fprintf(stderr, "the client neither closed nor said anything more; it said:\n%s\n", heard.c_str());
        std::abort();
      }
      const ssize_t got = ::recv(peer, buffer, sizeof buffer, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      heard.append(buffer, static_cast<size_t>(got));
    }
    ::close(peer);
    return heard;
  }

  int Port = 0;

 private:
  int Fd = -1;
};

struct TFetchFixture {
  TFetchFixture() : Store(fuzz::ScratchFolder()), Fetch(Store.Settings, Store.Logs, Store.Store, Store.Link) {
    // The read limit only matters for a server that stops answering; this
    // one always hangs up, so a wait that long is a hang.
    Fetch.ConnectTimeoutMs = 5000;
    Fetch.ReadTimeoutMs = fuzz::kSessionReadTimeoutMs;
    Store.Settings.SetValues(TSettingsValues{});
  }
  TClientRec Account() const { return {kAddress, "127.0.0.1", Server.Port, "ann", "pw"}; }

  TScriptedServer Server;
  fuzz::TStoreFixture Store;
  TUplinkFetch Fetch;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    FUZZ_CHECK(end != std::string::npos);  // every command ends with CR LF
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

}  // namespace
}  // namespace mailwick

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mailwick;
  static TFetchFixture* fixture = new TFetchFixture;  // lives until exit
  const std::string inbound = fixture->Store.Store.InboundFolder(kAddress);
  CreateFolders(inbound);

  std::string heard;
  std::thread server([&] { heard = fixture->Server.Serve(fuzz::AsText(data, size)); });
  fixture->Fetch.RetrieveUplinkMail(fixture->Account());
  server.join();

  // USER, PASS, STAT, then RETR n (each followed by DELE n when the store
  // took it) for n = 1, 2, ..., and QUIT last.
  const std::vector<std::string> commands = Lines(heard);
  const std::vector<std::string> opening = {"USER ann", "PASS pw", "STAT"};
  int retrieved = 0, deleted = 0;
  bool quit = false;
  for (size_t i = 0; i < commands.size(); ++i) {
    const std::string& command = commands[i];
    FUZZ_CHECK(!quit);
    if (i < opening.size()) {
      FUZZ_CHECK(command == opening[i]);
    } else if (command == "QUIT") {
      quit = true;
    } else if (command.starts_with("RETR ")) {
      FUZZ_CHECK(command == "RETR " + std::to_string(++retrieved));
    } else {
      FUZZ_CHECK(command == "DELE " + std::to_string(retrieved));
      FUZZ_CHECK(commands[i - 1] == "RETR " + std::to_string(retrieved));
      ++deleted;
    }
  }
  const size_t stored = ListFolder(inbound + "/", ".msg").size();
  FUZZ_CHECK(stored >= static_cast<size_t>(deleted));
  FUZZ_CHECK(stored <= static_cast<size_t>(retrieved));

  bool failed = false;
  for (const std::string& line : fixture->Store.Logs.LogBufferLines(TLogName::Retrieval))
    if (line.ends_with("(" + std::string(kAddress) + ")")) failed = true;
  FUZZ_CHECK(quit || failed);

  fuzz::ResetFolder(fixture->Store.Folder, fixture->Store.Logs);
  return 0;
}
