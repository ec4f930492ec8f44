// A minimal DNS stub resolver: one question to one configured server over
// UDP, no retransmission and no TCP fallback. One object per look-up:
//
//   TDNSResolver resolver;
//   resolver.Host = settings.dnshost;
//   resolver.QueryRecords = {TQueryType::MX};
//   resolver.ReceiveTimeout = 10000;
//   resolver.Resolve(domain);             // throws TDNSResolverError
//   for (const TResultRecord& record : resolver.QueryResult().Records) ...
//
// Forged replies must be guessed blind: every Resolve draws its ID from the
// system's random source and sends from a fresh socket (so a fresh ephemeral
// port), and only a datagram from the server's own address and port that
// carries the query's ID is taken as the reply. Anything else that arrives is
// dropped and the wait goes on until the time-out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "delivery/dns_records.h"

namespace mailwick {

inline constexpr uint16_t kDNSPort = 53;
inline constexpr size_t kDNSReceiveBufferSize = 8192;  // a longer datagram is cut
inline constexpr int kNoReceiveTimeout = -1;

class TDNSResolver {
 public:
  std::string Host;  // name or numeric address of the DNS server
  uint16_t Port = kDNSPort;
  int ReceiveTimeout = kNoReceiveTimeout;  // milliseconds; negative waits without limit
  std::set<TQueryType> QueryRecords;       // one question per type, in wire-code order
  bool AllowRecursiveQueries = true;

  // Asks for `name` and fills QueryResult() (emptied first). Fails with
  // TDNSResolverError: "TimedOut" when no acceptable reply came within
  // ReceiveTimeout, the server's RCODE text, a malformed-reply text, or a
  // text naming a failure to find or reach the server. A datagram with
  // another ID never fails the look-up ("Invalid Header Id" stays the
  // parser's own answer): the source address of UDP is easily forged, so
  // treating it as the reply would let anyone cut look-ups short.
  void Resolve(std::string_view name);

  const TQueryResult& QueryResult() const { return Result; }
  const std::string& QueryPacket() const { return Packet; }  // the last query sent
  uint16_t QueryId() const { return Id; }

 private:
  uint16_t Id = 0;
  std::string Packet;
  TQueryResult Result;
};

}  // namespace mailwick
