/*
 * Wraps Linux socket calls. TSocket owns a descriptor and hands it on by move. Helpers render a
 * sockaddr as address text and port. OpenListener turns a literal IP into a bound, listening
 * socket. ConnectSocket resolves a host and hands each address in turn to TryConnect under one
 * shared deadline. Every failure surfaces as TConnectionError.
 */
#include "net/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "net/connection_error.h"
#include "net/tcp_connection.h"

namespace mailwick {

TSocket& TSocket::operator=(TSocket&& other) noexcept {
  // Closes the descriptor held so far and takes `other`'s. `other` is left at -1, so its
  // destructor closes nothing.
  if (this != &other) Reset(other.Release());
  return *this;
}

// Gives up ownership without closing: the caller must close the returned descriptor.
int TSocket::Release() {
  int descriptor = Descriptor;
  Descriptor = -1;
  return descriptor;
}

void TSocket::Reset(int descriptor) {
  if (Descriptor >= 0) ::close(Descriptor);
  Descriptor = descriptor;
}

std::string SocketErrorText(int error) { return std::strerror(error); }

std::string AddressText(const sockaddr* address) {
  // The zeroed buffer is what makes an unknown family come back as an empty string.
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET) {
    auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
  } else if (address->sa_family == AF_INET6) {
    auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr))
      inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], text, sizeof text);
    else
      inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
  }
  return text;
}

int AddressPort(const sockaddr* address) {
  if (address->sa_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
  if (address->sa_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
  return 0;
}

namespace {

using TNameCall = int (*)(int, sockaddr*, socklen_t*);

std::string NameOf(TNameCall call, int descriptor, int* port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  // The port is zeroed first, so a failing getpeername or getsockname leaves it 0 and the text
  // empty.
  if (port) *port = 0;
  if (call(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  if (port) *port = AddressPort(reinterpret_cast<sockaddr*>(&address));
  return AddressText(reinterpret_cast<sockaddr*>(&address));
}

// Frees the getaddrinfo result on every way out of ConnectSocket, including throws.
struct TAddressList {
  addrinfo* First = nullptr;
  ~TAddressList() {
    if (First) freeaddrinfo(First);
  }
};

std::string EndpointText(const std::string& ip, int port) {
  return (ip.find(':') != std::string::npos ? "[" + ip + "]" : ip) + ":" + std::to_string(port);
}

}  // namespace

std::string PeerAddressOf(int descriptor, int* port) { return NameOf(::getpeername, descriptor, port); }
std::string LocalAddressOf(int descriptor, int* port) { return NameOf(::getsockname, descriptor, port); }

TSocket OpenListener(const std::string& ip, int port, int backlog) {
  std::string host = ip.empty() ? "0.0.0.0" : ip;
  sockaddr_storage address{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  // Only numeric literals are accepted, IPv4 tried first; a host name reaches the "not an IP
  // address" error.
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    length = sizeof(sockaddr_in6);
  } else {
    throw TConnectionError("Could not listen on " + EndpointText(host, port) + ": not an IP address");
  }
  // For a port such as 70000 the truncated value written above is never used, because this throws
  // before the socket is made.
  if (port < 0 || port > 65535)
    throw TConnectionError("Could not listen on " + EndpointText(host, port) + ": invalid port");

  auto fail = [&](int error) -> TConnectionError {
    return TConnectionError("Could not listen on " + EndpointText(host, port) + ": " + SocketErrorText(error), error);
  };
  // SOCK_CLOEXEC keeps the listener out of programs started with exec.
  TSocket socket(::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.Valid()) throw fail(errno);
  int on = 1;
  ::setsockopt(socket.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Restricts an IPv6 listener to IPv6, so it does not claim the IPv4 side of the same port.
  if (address.ss_family == AF_INET6) ::setsockopt(socket.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (::bind(socket.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0) throw fail(errno);
  if (::listen(socket.Get(), backlog) != 0) throw fail(errno);
  return socket;
}

namespace {

// One attempt on one address. Returns the socket, or an invalid one with
// `error` set; throws "Connect timed out." when the deadline passes.
TSocket TryConnect(const addrinfo& address, std::chrono::steady_clock::time_point deadline, bool limited,
                   int& error) {
  // Non-blocking, so that poll, not connect itself, bounds the wait.
  TSocket socket(::socket(address.ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket.Valid()) {
    error = errno;
    return {};
  }
  // An immediate success skips the wait and goes straight back to blocking mode.
  if (::connect(socket.Get(), address.ai_addr, address.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      error = errno;
      return {};
    }
    for (;;) {
      int wait = -1;
      if (limited) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Throws rather than returning, so a time-out ends the whole ConnectSocket and later
        // addresses are not tried.
        if (left.count() <= 0) throw TConnectionError(kConnectTimedOut);
        wait = static_cast<int>(left.count());
      }
      pollfd entry{socket.Get(), POLLOUT, 0};
      int ready = ::poll(&entry, 1, wait);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) {
        error = errno;
        return {};
      }
      // Only a limited wait can return 0; the next pass finds no time left and throws.
      if (ready == 0) continue;  // the deadline check above ends it
      break;
    }
    int status = 0;
    socklen_t length = sizeof status;
    ::getsockopt(socket.Get(), SOL_SOCKET, SO_ERROR, &status, &length);
    if (status != 0) {
      error = status;
      return {};
    }
  }
  // Back to blocking, because TSocketIOHandler::Receive waits inside recv, bounded only by
  // SO_RCVTIMEO.
  int flags = ::fcntl(socket.Get(), F_GETFL);
  ::fcntl(socket.Get(), F_SETFL, flags & ~O_NONBLOCK);
  return socket;
}

}  // namespace

TSocket ConnectSocket(const std::string& host, int port, int timeoutMs) {
  // With timeoutMs <= 0 the deadline below is computed but never checked.
  bool limited = timeoutMs > 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  TAddressList addresses;
  std::string service = std::to_string(port);
  int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses.First);
  if (status != 0) {
    // EAI_SYSTEM means the real cause is in errno.
    if (status == EAI_SYSTEM) throw TConnectionError(SocketErrorText(errno), errno);
    throw TConnectionError(std::string(gai_strerror(status)) + ": " + host);
  }
  // Reported only if the list is empty; otherwise each failed address overwrites it, so the last
  // address's error is thrown.
  int error = ECONNREFUSED;
  for (addrinfo* address = addresses.First; address; address = address->ai_next) {
    TSocket socket = TryConnect(*address, deadline, limited, error);
    if (socket.Valid()) return socket;
  }
  throw TConnectionError(SocketErrorText(error), error);
}

}  // namespace mailwick
