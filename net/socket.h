// Thin Linux socket layer: an owning descriptor, address texts, listening
// and connecting with a time-out. Everything above it speaks TTCPConnection.
#pragma once

#include <sys/socket.h>

#include <string>

namespace mailwick {

// Owns one descriptor; closes it when destroyed. Move-only.
class TSocket {
 public:
  TSocket() = default;
  explicit TSocket(int descriptor) : Descriptor(descriptor) {}
  TSocket(TSocket&& other) noexcept : Descriptor(other.Release()) {}
  TSocket& operator=(TSocket&& other) noexcept;
  TSocket(const TSocket&) = delete;
  TSocket& operator=(const TSocket&) = delete;
  ~TSocket() { Reset(); }

  int Get() const { return Descriptor; }
  bool Valid() const { return Descriptor >= 0; }
  int Release();
  void Reset(int descriptor = -1);

 private:
  int Descriptor = -1;
};

// The system's text for an errno value ("Connection refused").
std::string SocketErrorText(int error);

// Dotted text for IPv4 (also for IPv4-mapped IPv6), RFC 5952 text for IPv6,
// empty for other families.
std::string AddressText(const sockaddr* address);
int AddressPort(const sockaddr* address);

// The address and port a socket's peer / local end has; empty / 0 when unknown.
std::string PeerAddressOf(int descriptor, int* port = nullptr);
std::string LocalAddressOf(int descriptor, int* port = nullptr);

// A listening TCP socket on `ip` ("0.0.0.0" or empty: all IPv4 addresses;
// an IPv6 literal works too) and `port` (0: the system picks one). Sets
// SO_REUSEADDR so a restart can listen while old connections sit in
// TIME_WAIT; a second listener on the same port still fails. Throws
// TConnectionError naming the address and port.
TSocket OpenListener(const std::string& ip, int port, int backlog);

// A connected TCP socket to `host` (name or literal) and `port`, tried
// address by address. `timeoutMs` <= 0 waits without limit; when it passes
// first: "Connect timed out.". Other failures carry the system's text.
TSocket ConnectSocket(const std::string& host, int port, int timeoutMs);

}  // namespace mailwick
