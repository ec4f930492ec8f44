// The site's own networks: the addresses from which a client may claim a
// local account as its sender and so send mail anywhere. Anyone can write a
// local address into MAIL FROM; only a connection from these networks makes
// it believable.
#pragma once

#include <string_view>

namespace mailwick {

// Loopback (127.0.0.0/8, ::1), the private IPv4 ranges (10/8, 172.16/12,
// 192.168/16), link-local (169.254/16, fe80::/10) and IPv6 unique-local
// (fc00::/7); an IPv4-mapped IPv6 address counts as its IPv4 address.
// False for any other address and for text that is no address.
bool IsSiteNetworkAddress(std::string_view ip);

}  // namespace mailwick
