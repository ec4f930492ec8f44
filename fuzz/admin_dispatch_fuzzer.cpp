// The admin site from any browser or page that can reach 127.0.0.1:5689:
// request bytes go through the real parser, and a whole request goes to the
// admin dispatcher over a scratch program folder with two accounts, their
// messages, logs and blacklists. Whatever the request:
//  - the dispatcher answers or fails with a std::exception (the engine's
//    500), and the response the engine would send is well formed;
//  - nothing outside the program folder is written, removed or created, and
//    inside it only message files in the store's message folders go away.
// The process runs in a network namespace of its own with only loopback up
// (the tools look up and connect to whatever the request names); a DNS
// server on loopback answers every query with "no such name" at once.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <thread>

#include "core/text.h"
#include "fuzz_support.h"
#include "network_namespace.h"
#include "session_support.h"
#include "store_support.h"
#include "web/admin_dispatch.h"
#include "web/http_request_parser.h"

namespace mailwick {
namespace {

const TClientRec kBob{"bob@example.org", "127.0.0.1", 110, "bob", "secret"};
const TClientRec kAnn{"ann@example.org", "", 0, "ann", "pw"};
constexpr const char* kSentinel = "keep.msg";  // one beside the program folder, one in it

// Answers every query it receives with the same header, flags "response,
// recursion available, no such name", and the question as sent.
class TNoSuchNameServer {
 public:
  TNoSuchNameServer() {
    Fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (Fd < 0 || ::bind(Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(Fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      std::abort();
    Port = ntohs(address.sin_port);
    std::thread([fd = Fd] { Serve(fd); }).detach();  // lives as long as the process
  }
  uint16_t Port = 0;

 private:
  static void Serve(int fd) {
    char packet[512];
    while (true) {
      sockaddr_storage from{};
      socklen_t length = sizeof from;
      const ssize_t got = ::recvfrom(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (got < 12) continue;
      packet[2] = static_cast<char>(0x81);
      packet[3] = static_cast<char>(0x83);
      ::sendto(fd, packet, static_cast<size_t>(got), 0, reinterpret_cast<sockaddr*>(&from), length);
    }
  }
  int Fd = -1;
};

struct TAdminFixture {
  TAdminFixture()
      : Scratch(fuzz::ScratchFolder()),
        Program(Scratch + "program/"),
        Store(Program),
        Dispatcher(TAdminContext{Store.Settings, Store.Logs, Store.Store, Store.Blacklists, Store.Link,
                                 TAdminTools{"127.0.0.1", kWhoisPort, Names.Port}}) {}

  void Reset() {
    fuzz::ResetFolder(Scratch, Store.Logs);
    TSettingsValues values;
    values.domain = "example.org";
    values.dnshost = "127.0.0.1";
    values.debug = true;
    Store.Settings.SetValues(values);
    Store.Settings.SetClients({kBob, kAnn});
    for (const TClientRec& client : {kBob, kAnn}) {
      CreateFolders(Store.Store.InboundFolder(client.address));
      CreateFolders(Store.Store.OutboundFolder(client.address));
    }
    CreateFolders(Store.Store.RelayFolder());
    CreateFolders(Store.Store.SpamFolder());
    for (int number = 1; number <= 2; ++number)
      Store.Store.SaveNewMessageText(Store.Store.InboundFolder(kBob.address),
                                     "From: eve@spam.example\r\nTo: bob@example.org\r\nSubject: " +
                                         std::to_string(number) + "\r\n\r\nHello\r\n.\r\n");
    Store.Store.SaveNewMessageText(Store.Store.OutboundFolder(kAnn.address),
                                   "From: ann@example.org\r\nTo: carl@remote.example\r\n\r\nHi\r\n.\r\n");
    Store.Store.SaveNewMessageText(Store.Store.RelayFolder(), "From: x@y.example\r\n\r\nRelay\r\n.\r\n");
    Store.Logs.LogLine(TLogName::Pop, "Connection from: bob accepted");
    Store.Logs.FlushLog(TLogName::Pop);
    WriteFileDurably(Scratch + kSentinel, "outside", TWriteMode::Replace);
    WriteFileDurably(Program + kSentinel, "program root", TWriteMode::Replace);
  }

  // Where a message file may vanish: renumbering, deletion and the spam
  // sweep work there.
  bool MessageFolder(const std::filesystem::path& file) const {
    const std::string folder = file.parent_path().string();
    if (file.extension() != ".msg") return false;
    for (const TClientRec& client : {kBob, kAnn})
      if (folder == Store.Store.InboundFolder(client.address) || folder == Store.Store.OutboundFolder(client.address))
        return true;
    return folder == Store.Store.RelayFolder() || folder == Store.Store.SpamFolder();
  }

  std::string Scratch;
  std::string Program;
  TNoSuchNameServer Names;
  fuzz::TStoreFixture Store;
  TAdminDispatcher Dispatcher;
};

// Every file below `root` with its content.
std::map<std::string, std::string> Files(const std::string& root) {
  std::map<std::string, std::string> files;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root, ignored))
    if (!entry.is_directory()) files[entry.path().string()] = ReadWholeFile(entry.path().string());
  return files;
}

// The bytes the engine would send, checked for its fixed layout.
void CheckResponse(const std::string& sent, bool head) {
  const size_t end = sent.find("\r\n\r\n");
  FUZZ_CHECK(end != std::string::npos);
  const std::string header = sent.substr(0, end + 2);
  const std::string body = sent.substr(end + 4);
  FUZZ_CHECK(header.starts_with("HTTP/1.1 "));
  FUZZ_CHECK(header.size() > 13 && std::isdigit(static_cast<unsigned char>(header[9])) &&
             std::isdigit(static_cast<unsigned char>(header[10])) &&
             std::isdigit(static_cast<unsigned char>(header[11])) && header[12] == ' ');
  // Each header line ends with CR LF and holds neither alone.
  std::optional<int64_t> length;
  for (size_t at = 0; at < header.size();) {
    const size_t lineEnd = header.find("\r\n", at);
    FUZZ_CHECK(lineEnd != std::string::npos);
    const std::string line = header.substr(at, lineEnd - at);
    FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos);
    FUZZ_CHECK(at == 0 || line.find(": ") != std::string::npos);
    if (line.starts_with("Content-Length: ")) length = ParseInt32(line.substr(16)).value_or(-1);
    at = lineEnd + 2;
  }
  // Without a length the body ends with the connection (always closed).
  if (head) FUZZ_CHECK(body.empty());
  else if (length) FUZZ_CHECK(*length == static_cast<int64_t>(body.size()));
}

}  // namespace
}  // namespace mailwick

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  mailwick::fuzz::EnterOwnNetworkNamespace();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mailwick;
  static TAdminFixture* fixture = new TAdminFixture;  // lives until exit
  THTTPParseResult parsed = ParseHTTPRequest(fuzz::AsText(data, size));
  if (parsed.Status != THTTPParseStatus::Complete) return 0;  // the engine answers nothing
  parsed.Request.RemoteIP = "127.0.0.1";

  fixture->Reset();
  const std::map<std::string, std::string> before = Files(fixture->Scratch);

  THTTPResponseInfo response;
  try {
    fixture->Dispatcher.Dispatch(parsed.Request, response);
  } catch (const std::exception& failure) {
    response.SetFailure(failure.what());
  }
  std::string sent;
  const bool head = parsed.Request.Command == "HEAD";
  SendHTTPResponse(response, head ? THTTPBody::Omit : THTTPBody::Send, [&](std::string_view bytes) { sent += bytes; });
  CheckResponse(sent, head);

  const std::map<std::string, std::string> after = Files(fixture->Scratch);
  for (const auto& [path, content] : after) {
    if (path.starts_with(fixture->Program)) continue;
    auto was = before.find(path);
    FUZZ_CHECK(was != before.end());  // nothing new outside the program folder
    FUZZ_CHECK(was->second == content);
  }
  for (const auto& [path, content] : before)
    if (!after.contains(path)) FUZZ_CHECK(fixture->MessageFolder(path));
  FUZZ_CHECK(after.contains(fixture->Program + kSentinel));
  return 0;
}
