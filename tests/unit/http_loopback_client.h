// A bare HTTP client for the engine's tests: raw bytes over a loopback
// socket, then everything the server sends until it closes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <string_view>

#include "net/socket.h"

namespace mailwick::http_test {

inline TSocket ConnectLoopback(int port) {
  TSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) socket.Reset();
  return socket;
}

inline bool SendAll(const TSocket& socket, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(socket.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

// Everything received until the server closes (a reset counts as a close);
// gives up after `limit` so a broken server fails the test instead of
// hanging it. `closed` tells which of the two ended the read.
inline std::string ReceiveUntilClosed(const TSocket& socket, bool* closed = nullptr,
                                      std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  std::string received;
  auto deadline = std::chrono::steady_clock::now() + limit;
  if (closed) *closed = false;
  char buffer[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return received;
    pollfd entry{socket.Get(), POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t count = ::recv(socket.Get(), buffer, sizeof buffer, 0);
    if (count <= 0) {
      if (closed) *closed = true;
      return received;
    }
    received.append(buffer, static_cast<size_t>(count));
  }
}

// One whole exchange: send the request (and half-close when asked), read
// the answer to the end.
inline std::string Exchange(int port, std::string_view request, bool halfClose = false) {
  TSocket socket = ConnectLoopback(port);
  SendAll(socket, request);
  if (halfClose) ::shutdown(socket.Get(), SHUT_WR);
  return ReceiveUntilClosed(socket);
}

inline std::string BodyOf(const std::string& response) {
  size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : response.substr(end + 4);
}

inline std::string HeaderOf(const std::string& response) {
  size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? response : response.substr(0, end + 4);
}

}  // namespace mailwick::http_test
