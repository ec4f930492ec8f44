// Which host receives the mail for a recipient's domain: the best mail
// exchanger of the domain's MX records (RFC 5321 section 5.1).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "delivery/dns_records.h"
#include "delivery/dns_resolver.h"

namespace mailwick {

inline constexpr int kDeliveryDNSTimeout = 10000;  // milliseconds

// The text after the first "@", or the whole address when it has none.
std::string MailExchangeDomain(std::string_view address);

// The exchange of the answer section's MX record with the lowest preference
// (the first of equals, in reply order). Without any MX answer the domain is
// its own mail exchanger (the implicit MX). When the chosen record is a
// "null MX" (RFC 7505: exchange "."), the domain takes no mail and the result
// is empty. Records of other kinds and sections are never chosen.
std::string ChooseMailExchange(const TQueryResult& result, std::string_view domain);

struct TMailExchangeLookup {
  std::string Host;   // empty: there is no host to send to
  std::string Error;  // the resolver's failure text; empty when the look-up itself worked
};

// Asks `dnsHost` for the MX records of the address's domain (recursion
// desired) and chooses the host. A failed look-up leaves Host empty and
// returns the failure's text, which the caller logs; it never throws for a
// look-up failure.
TMailExchangeLookup ResolveMailExchange(std::string_view address, const std::string& dnsHost,
                                        int receiveTimeout = kDeliveryDNSTimeout, uint16_t port = kDNSPort);

}  // namespace mailwick
