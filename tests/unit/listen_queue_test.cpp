// The mail servers' listening sockets must hold a burst of connects as large
// as the connections they serve: a connect the kernel drops for a full
// backlog comes back only after the client's one-second retransmission.
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "pop3/pop3_server.h"
#include "smtp/smtp_server.h"

namespace mailwick {
namespace {

// The backlog the kernel gives this process's listening TCP socket on `port`;
// for a listener TCP_INFO reports it in tcpi_sacked.
std::optional<uint32_t> ListenBacklogOf(int port) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return std::nullopt;
  std::optional<uint32_t> backlog;
  while (dirent* item = ::readdir(dir)) {
    char* end = nullptr;
    const long descriptor = std::strtol(item->d_name, &end, 10);
    if (end == item->d_name || *end != '\0') continue;
    const int fd = static_cast<int>(descriptor);
    int listening = 0;
    socklen_t size = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening) continue;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET ||
        ntohs(address.sin_port) != port)
      continue;
    tcp_info info{};
    socklen_t infoSize = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &infoSize) == 0) backlog = info.tcpi_sacked;
  }
  ::closedir(dir);
  return backlog;
}

TEST(ListenQueueTest, MailServersTakeABurstOfEveryConnectionTheyServe) {
  TSMTPServer smtp;
  TPOP3Server pop3;
  struct TCase {
    const char* Name;
    TTCPServer& Server;
  };
  for (const TCase& test : {TCase{"smtp", smtp}, TCase{"pop3", pop3.CommandServer()}}) {
    SCOPED_TRACE(test.Name);
    test.Server.Bindings = {{"127.0.0.1", 0}};
    test.Server.SetActive(true);
    const std::optional<uint32_t> backlog = ListenBacklogOf(test.Server.BoundBindings().at(0).Port);
    ASSERT_TRUE(backlog.has_value());
    EXPECT_GE(*backlog, static_cast<uint32_t>(test.Server.MaxConnections));
    test.Server.SetActive(false);
  }
}

TEST(ListenQueueTest, PlainServerKeepsItsDefaultBacklog) {
  TTCPServer server;
  server.Bindings = {{"127.0.0.1", 0}};
  server.OnExecute = [](TPeerThread& peer) { peer.Connection().Disconnect(); };
  server.SetActive(true);
  EXPECT_EQ(ListenBacklogOf(server.BoundBindings().at(0).Port), static_cast<uint32_t>(kDefaultListenQueue));
  server.SetActive(false);
}

}  // namespace
}  // namespace mailwick
