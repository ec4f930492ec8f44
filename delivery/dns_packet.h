// The DNS wire format (RFC 1035 section 4) without any socket: building a
// query and parsing a reply are pure functions over bytes, so they can be
// tested with hand-built packets and fed arbitrary input by a fuzzer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "delivery/dns_records.h"

namespace mailwick {

inline constexpr size_t kDNSHeaderSize = 12;
inline constexpr uint16_t kDNSClassIN = 1;
inline constexpr uint16_t kDNSFlagRecursionDesired = 0x0100;
inline constexpr size_t kDNSMaxNameLength = 255;  // octets on the wire (RFC 1035 2.3.4)
inline constexpr size_t kDNSMaxLabelLength = 63;
// A real reply follows one or two pointers per name; a name that needs more
// is a loop or an attack, never a name worth reading.
inline constexpr int kDNSMaxCompressionPointers = 64;

// The whole query: header (ID, flags, QDCOUNT = number of types, three zero
// counts) and one question per type in the set's order, each asking for
// `name` in class IN. A PTR question for a name without "in-addr" takes the
// name as a dotted address and asks for its parts reversed under
// "in-addr.arpa". Fails with "Invalid Query Count 0" for an empty set and
// with "Invalid Domain Name ..." for a name that has no valid wire form.
std::string BuildDNSQuery(uint16_t id, const std::set<TQueryType>& types, bool recursionDesired, std::string_view name);

// Parses the reply to a query with `queryId` whose packet was `queryLength`
// bytes long. Every record of the answer, authority and additional sections
// is returned in reply order. Fails with TDNSResolverError carrying "Invalid
// Header Id <id>", the RCODE's text, "Received Packet is too small. Less than
// 12 bytes 29" (shorter than a header) or "... 30" (shorter than the query),
// "Invalid Packet Size 3" (a name's label runs past the data) or a
// "Malformed DNS reply: ..." text; never reads outside `reply`.
TQueryResult ParseDNSReply(std::string_view reply, uint16_t queryId, size_t queryLength);

// The failure text for a non-zero RCODE.
std::string DNSReplyCodeText(unsigned replyCode);

}  // namespace mailwick
