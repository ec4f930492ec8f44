// A whole protocol session fed from fuzz input: the server under test runs
// on a loopback port in this process with a program folder of its own; each
// input is one client connection that sends the bytes, closes its sending
// side and reads until the server hangs up.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/logs.h"
#include "fuzz_support.h"
#include "net/tcp_server.h"

namespace mailwick::fuzz {

// Longer than any reply may take; a server that neither answers nor hangs
// up within it is a hang the fuzzer reports (its -timeout is shorter).
constexpr int kSessionReadTimeoutMs = 20000;

inline std::string Converse(int port, std::string_view input) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) std::abort();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // libFuzzer's time-out check interrupts calls with SIGALRM; an
  // interrupted connect goes on by itself and is waited for.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINTR) std::abort();
    pollfd connected{fd, POLLOUT, 0};
    while (::poll(&connected, 1, kSessionReadTimeoutMs) < 0 && errno == EINTR) {
    }
  }
  // The server may hang up halfway (QUIT, a refused client): the rest of
  // the input is then simply not delivered.
  size_t sent = 0;
  while (sent < input.size()) {
    ssize_t put = ::send(fd, input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    sent += static_cast<size_t>(put);
  }
  ::shutdown(fd, SHUT_WR);
  std::string replies;
  char buffer[4096];
  while (true) {
    pollfd wait{fd, POLLIN, 0};
    int ready;
    do ready = ::poll(&wait, 1, kSessionReadTimeoutMs);
    while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
      std::fprintf(stderr, "the server neither answered nor hung up; its replies so far:\n%s\n", replies.c_str());
      std::abort();
    }
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    replies.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return replies;
}

// Waits until the server has finished with every connection, so the next
// input starts from a quiet server and a clean folder.
inline void WaitUntilIdle(const TTCPServer& server) {
  while (server.PeerCount() != 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
}

// Removes every file under `folder` (folders stay) and drops the logs'
// buffered lines, so nothing grows from one input to the next.
inline void ResetFolder(const std::string& folder, TLogs& logs) {
  for (TLogName log : kAllLogs) {
    try {
      logs.FlushLog(log);
    } catch (...) {
    }
  }
  std::vector<std::filesystem::path> files;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ignored))
    if (!entry.is_directory()) files.push_back(entry.path());
  for (const auto& file : files) std::filesystem::remove(file, ignored);
}

}  // namespace mailwick::fuzz
