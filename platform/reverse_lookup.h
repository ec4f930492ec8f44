// The system resolver's host name for an IP address: the relay-abuse notice
// writes to "abuse@" that host, and the admin site's reverse DNS tool shows it.
#pragma once

#include <functional>
#include <string>

namespace mailwick {

// The host name of `ip` (dotted IPv4; IPv6 text works too). When the
// resolver knows no name, or `ip` is no address: "Error: " followed by the
// resolver's EAI_* code in decimal. Callers tell the two apart by the text
// "Error", never by an exception.
std::string ReverseLookup(const std::string& ip);

// The look-up as a replaceable part, so tests need no resolver.
using TReverseLookup = std::function<std::string(const std::string& ip)>;

}  // namespace mailwick
