// A DNS reply is a datagram from the network: any bytes must parse or fail
// with a resolver error, never read outside the packet or loop.
#include "delivery/dns_packet.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mailwick;
  const std::string_view reply = mailwick::fuzz::AsText(data, size);
  // The reply's own ID, so the fuzzer gets past the ID check; the query
  // length of a question for a short name.
  const uint16_t id = size >= 2 ? static_cast<uint16_t>(data[0] << 8 | data[1]) : 0;
  constexpr size_t kQueryLength = 29;
  try {
    ParseDNSReply(reply, id, kQueryLength);
  } catch (const TDNSResolverError&) {
  }
  return 0;
}
