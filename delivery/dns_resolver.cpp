/*
 * Carries out one UDP look-up for TDNSResolver. Resolve draws a random ID, builds the query, finds
 * the server's address, opens a socket of that address family, sends, waits for a matching reply
 * and parses it. Socket errors, look-up failures and the deadline all surface as
 * TDNSResolverError, with the errno or getaddrinfo text attached. The socket lasts for one Resolve
 * only, and TSocket's destructor closes it on every path, including throws.
 */
#include "delivery/dns_resolver.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "delivery/dns_packet.h"

namespace mailwick {

namespace {

using TClock = std::chrono::steady_clock;

[[noreturn]] void FailWithErrno(const char* what) {
  throw TDNSResolverError(std::string(what) + ": " + std::strerror(errno));
}

class TSocket {
 public:
  // SOCK_CLOEXEC keeps the descriptor out of child processes. A failed socket() throws from the
  // constructor, so the destructor never runs on -1.
  explicit TSocket(int family) : Descriptor(socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    if (Descriptor < 0) FailWithErrno("Cannot open a DNS socket");
  }
  ~TSocket() { close(Descriptor); }
  TSocket(const TSocket&) = delete;
  TSocket& operator=(const TSocket&) = delete;

  int Descriptor;
};

struct TServerAddress {
  sockaddr_storage Address{};
  socklen_t Length = 0;
};

// The server's address by the platform's resolver. IPv4 is preferred: a DNS
// host is usually given as a dotted address, and "localhost" may list ::1
// first where the server only listens on 127.0.0.1.
TServerAddress LookUpServer(const std::string& host, uint16_t port) {
  if (host.empty()) throw TDNSResolverError("No DNS host given");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  int status = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (status != 0) throw TDNSResolverError("Cannot find DNS host " + host + ": " + gai_strerror(status));
  const addrinfo* chosen = nullptr;
  for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
    // The first IPv4 entry wins; an IPv6 entry is kept only while no IPv4 entry has been seen.
    if (!chosen || (entry->ai_family == AF_INET && chosen->ai_family != AF_INET)) chosen = entry;
  }
  TServerAddress server;
  if (chosen) {
    std::memcpy(&server.Address, chosen->ai_addr, chosen->ai_addrlen);
    server.Length = chosen->ai_addrlen;
  }
  // The list is freed before the throw below, so it is released on both paths.
  freeaddrinfo(found);
  if (!chosen) throw TDNSResolverError("Cannot find DNS host " + host + ": no IPv4 or IPv6 address");
  return server;
}

// Compares the family, the port and the address only; no other sockaddr fields are looked at.
bool SameEndpoint(const sockaddr_storage& from, const sockaddr_storage& server) {
  if (from.ss_family != server.ss_family) return false;
  if (from.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(from);
    const auto& b = reinterpret_cast<const sockaddr_in&>(server);
    return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
  }
  if (from.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(from);
    const auto& b = reinterpret_cast<const sockaddr_in6&>(server);
    return a.sin6_port == b.sin6_port && std::memcmp(&a.sin6_addr, &b.sin6_addr, sizeof a.sin6_addr) == 0;
  }
  return false;
}

uint16_t DrawQueryId() {
  uint16_t id = 0;
  ssize_t drawn;
  // getrandom is retried when a signal interrupts it, and anything short of two bytes fails.
  do drawn = getrandom(&id, sizeof id, 0);
  while (drawn < 0 && errno == EINTR);
  if (drawn != sizeof id) FailWithErrno("Cannot draw a DNS query ID");
  return id;
}

void SendQuery(const TSocket& socket, const TServerAddress& server, const std::string& packet) {
  ssize_t sent = sendto(socket.Descriptor, packet.data(), packet.size(), MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr*>(&server.Address), server.Length);
  if (sent < 0) FailWithErrno("Cannot send the DNS query");
}

// Waits for the reply until the deadline; the deadline itself is never cut
// short, whatever else arrives meanwhile.
std::string ReceiveReply(const TSocket& socket, const TServerAddress& server, uint16_t id, int timeout) {
  // The deadline is fixed once, so foreign datagrams and interrupts do not stretch the total wait.
  const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(timeout);
  std::string buffer(kDNSReceiveBufferSize, '\0');
  for (;;) {
    // A negative timeout leaves wait at -1, which makes poll block without limit.
    int wait = -1;
    if (timeout >= 0) {
      TClock::duration remaining = deadline - TClock::now();
      if (remaining <= TClock::duration::zero()) throw TDNSResolverError("TimedOut");
      // Rounding up keeps the last fraction of a millisecond from turning into poll(0) calls.
      wait = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(remaining).count());
    }
    pollfd ready{socket.Descriptor, POLLIN, 0};
    int count = poll(&ready, 1, wait);
    if (count < 0 && errno != EINTR) FailWithErrno("Cannot wait for the DNS reply");
    // A poll time-out or an interrupt goes back to the deadline check, which throws "TimedOut"
    // once the time is up.
    if (count <= 0) continue;

    sockaddr_storage from{};
    socklen_t fromLength = sizeof from;
    // MSG_DONTWAIT makes a datagram that vanished between poll and recvfrom lead to another wait
    // rather than a blocked read.
    ssize_t received = recvfrom(socket.Descriptor, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (received < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      FailWithErrno("Cannot receive the DNS reply");
    }
    // Datagrams shorter than an ID, or from any other address or port, are dropped silently.
    if (received < 2 || !SameEndpoint(from, server.Address)) continue;
    uint16_t replyId = static_cast<uint16_t>(static_cast<uint8_t>(buffer[0]) << 8 | static_cast<uint8_t>(buffer[1]));
    if (replyId != id) continue;
    // The buffer is shrunk only for the accepted datagram, so every earlier pass reuses its full
    // size.
    buffer.resize(static_cast<size_t>(received));
    return buffer;
  }
}

}  // namespace

void TDNSResolver::Resolve(std::string_view name) {
  // Result is emptied before anything can throw, so a failed look-up never leaves an earlier
  // answer behind.
  Result = {};
  Packet.clear();
  Id = DrawQueryId();
  Packet = BuildDNSQuery(Id, QueryRecords, AllowRecursiveQueries, name);
  // The server is looked up only after the query is built, so a bad name fails before any network
  // use.
  TServerAddress server = LookUpServer(Host, Port);
  TSocket socket(server.Address.ss_family);
  SendQuery(socket, server, Packet);
  std::string reply = ReceiveReply(socket, server, Id, ReceiveTimeout);
  Result = ParseDNSReply(reply, Id, Packet.size());
}

}  // namespace mailwick
