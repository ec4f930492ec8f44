/*
 * Decides whether an IP address text lies in loopback, private IPv4, link-local or IPv6
 * unique-local space, judging an IPv4-mapped IPv6 address by its IPv4 form.
 */
#include "smtp/site_networks.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace mailwick {

namespace {

bool IsSiteNetworkIPv4(uint32_t address) {
  const uint8_t first = static_cast<uint8_t>(address >> 24);
  const uint8_t second = static_cast<uint8_t>(address >> 16);
  return first == 127 || first == 10 || (first == 172 && (second & 0xF0) == 16) ||
         (first == 192 && second == 168) || (first == 169 && second == 254);
}

}  // namespace

bool IsSiteNetworkAddress(std::string_view ip) {
  const std::string text(ip);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return IsSiteNetworkIPv4(ntohl(v4.s_addr));

  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  const uint8_t* bytes = v6.s6_addr;
  if (IN6_IS_ADDR_V4MAPPED(&v6))
    return IsSiteNetworkIPv4(static_cast<uint32_t>(bytes[12]) << 24 | static_cast<uint32_t>(bytes[13]) << 16 |
                             static_cast<uint32_t>(bytes[14]) << 8 | bytes[15]);
  // The mask keeps the first seven bits, so first bytes fc and fd match: fc00::/7.
  return IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_LINKLOCAL(&v6) || (bytes[0] & 0xFE) == 0xFC;
}

}  // namespace mailwick
