// Hand-built DNS packets and a small DNS responder on a loopback UDP socket,
// shared by the DNS tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace mailwick::testing {

// Appends wire fields to a packet; offsets are absolute, so a pointer can
// name any earlier position of the packet being built.
class TPacket {
 public:
  std::string Bytes;

  TPacket& UInt8(unsigned value) {
    Bytes += static_cast<char>(value & 0xFF);
    return *this;
  }
  TPacket& UInt16(unsigned value) { return UInt8(value >> 8).UInt8(value); }
  TPacket& UInt32(uint32_t value) { return UInt16(value >> 16).UInt16(value & 0xFFFF); }
  TPacket& Raw(std::string_view bytes) {
    Bytes += bytes;
    return *this;
  }
  // Labels of a dotted name; `terminated` false leaves the name open for a pointer.
  TPacket& Labels(std::string_view dotted, bool terminated = true) {
    while (!dotted.empty()) {
      size_t dot = dotted.find('.');
      std::string_view label = dotted.substr(0, dot);
      UInt8(static_cast<unsigned>(label.size())).Raw(label);
      dotted = dot == std::string_view::npos ? std::string_view() : dotted.substr(dot + 1);
    }
    return terminated ? UInt8(0) : *this;
  }
  TPacket& Pointer(unsigned offset) { return UInt16(0xC000 | offset); }
  TPacket& Header(unsigned id, unsigned flags, unsigned questions, unsigned answers, unsigned authorities,
                  unsigned additionals) {
    return UInt16(id).UInt16(flags).UInt16(questions).UInt16(answers).UInt16(authorities).UInt16(additionals);
  }
  TPacket& Question(std::string_view name, unsigned type) { return Labels(name).UInt16(type).UInt16(1); }
  // TYPE, CLASS IN, TTL, RDLENGTH and RDATA, after an owner name already appended.
  TPacket& RecordBody(unsigned type, uint32_t ttl, std::string_view data) {
    return UInt16(type).UInt16(1).UInt32(ttl).UInt16(static_cast<unsigned>(data.size())).Raw(data);
  }
  size_t Size() const { return Bytes.size(); }
};

inline constexpr unsigned kReplyFlags = 0x8180;  // QR, RD, RA, RCODE 0

// A reply to `query` as a server sends it: the query's header and question
// with QR set, then `records` (already encoded) counted as answers.
inline std::string AnswerTo(const std::string& query, unsigned answers, std::string_view records) {
  std::string reply = query;
  reply[2] = static_cast<char>(kReplyFlags >> 8);
  reply[3] = static_cast<char>(kReplyFlags & 0xFF);
  reply[6] = static_cast<char>(answers >> 8);
  reply[7] = static_cast<char>(answers & 0xFF);
  return reply + std::string(records);
}

// An MX answer whose owner points at the question name (offset 12).
inline std::string MXAnswer(unsigned preference, std::string_view exchange) {
  TPacket data;
  data.UInt16(preference).Labels(exchange);
  TPacket record;
  record.Pointer(12).RecordBody(15, 300, data.Bytes);
  return record.Bytes;
}

inline uint16_t PacketId(std::string_view packet) {
  return static_cast<uint16_t>(static_cast<uint8_t>(packet[0]) << 8 | static_cast<uint8_t>(packet[1]));
}

// A DNS server stand-in on a loopback address: every query it receives is
// recorded and handed to the test's handler, which answers through Send (from
// the server's own port) or SendFromOtherPort. Stops and joins on destruction.
class TDNSResponder {
 public:
  struct TQuery {
    std::string Packet;
    uint16_t ClientPort = 0;
  };
  using THandler = std::function<void(TDNSResponder& responder, const std::string& query)>;

  explicit TDNSResponder(THandler handler, const char* address = "127.0.0.1") : Handler(std::move(handler)) {
    Family = std::strchr(address, ':') ? AF_INET6 : AF_INET;
    Socket = OpenBound(address);
    if (Socket < 0) return;
    OtherSocket = OpenBound(address);
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(Socket, reinterpret_cast<sockaddr*>(&bound), &length);
    BoundPort = ntohs(Family == AF_INET ? reinterpret_cast<sockaddr_in&>(bound).sin_port
                                        : reinterpret_cast<sockaddr_in6&>(bound).sin6_port);
    StopEvent = eventfd(0, EFD_CLOEXEC);
    Worker = std::thread([this] { Serve(); });
  }

  ~TDNSResponder() {
    if (Worker.joinable()) {
      uint64_t one = 1;
      [[maybe_unused]] ssize_t written = write(StopEvent, &one, sizeof one);
      Worker.join();
    }
    for (int descriptor : {Socket, OtherSocket, StopEvent})
      if (descriptor >= 0) close(descriptor);
  }

  TDNSResponder(const TDNSResponder&) = delete;
  TDNSResponder& operator=(const TDNSResponder&) = delete;

  bool Listening() const { return Socket >= 0; }
  uint16_t Port() const { return BoundPort; }

  void Send(std::string_view reply) { SendOn(Socket, reply); }
  void SendFromOtherPort(std::string_view reply) { SendOn(OtherSocket, reply); }

  std::vector<TQuery> Queries() const {
    std::lock_guard lock(Lock);
    return Received;
  }

 private:
  int OpenBound(const char* address) const {
    int descriptor = socket(Family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_storage bindAddress{};
    socklen_t length;
    if (Family == AF_INET) {
      auto& ipv4 = reinterpret_cast<sockaddr_in&>(bindAddress);
      ipv4.sin_family = AF_INET;
      inet_pton(AF_INET, address, &ipv4.sin_addr);
      length = sizeof ipv4;
    } else {
      auto& ipv6 = reinterpret_cast<sockaddr_in6&>(bindAddress);
      ipv6.sin6_family = AF_INET6;
      inet_pton(AF_INET6, address, &ipv6.sin6_addr);
      length = sizeof ipv6;
    }
    if (descriptor >= 0 && bind(descriptor, reinterpret_cast<sockaddr*>(&bindAddress), length) == 0) return descriptor;
    if (descriptor >= 0) close(descriptor);
    return -1;
  }

  void SendOn(int descriptor, std::string_view reply) {
    sendto(descriptor, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&Client), ClientLength);
  }

  void Serve() {
    for (;;) {
      pollfd waits[2] = {{Socket, POLLIN, 0}, {StopEvent, POLLIN, 0}};
      if (poll(waits, 2, -1) < 0) continue;
      if (waits[1].revents) return;
      char buffer[2048];
      ClientLength = sizeof Client;
      ssize_t received =
          recvfrom(Socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&Client), &ClientLength);
      if (received <= 0) continue;
      std::string query(buffer, static_cast<size_t>(received));
      {
        std::lock_guard lock(Lock);
        uint16_t port = Family == AF_INET ? reinterpret_cast<sockaddr_in&>(Client).sin_port
                                          : reinterpret_cast<sockaddr_in6&>(Client).sin6_port;
        Received.push_back({query, ntohs(port)});
      }
      Handler(*this, query);
    }
  }

  THandler Handler;
  int Family = AF_INET;
  int Socket = -1;
  int OtherSocket = -1;
  int StopEvent = -1;
  uint16_t BoundPort = 0;
  sockaddr_storage Client{};
  socklen_t ClientLength = 0;
  mutable std::mutex Lock;
  std::vector<TQuery> Received;
  std::thread Worker;
};

}  // namespace mailwick::testing
