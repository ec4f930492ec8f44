// TWhois: the whois client of the admin site's tools page (RFC 3912): send
// the query line, read until the server closes. Both waits are bounded, so
// a silent or endless server cannot hold the browser's request for ever.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mailwick {

inline constexpr int kWhoisConnectTimeoutMs = 10 * 1000;
inline constexpr int kWhoisReadTimeoutMs = 30 * 1000;
inline constexpr size_t kWhoisMaxAnswerBytes = 1024 * 1024;

class TWhois {
 public:
  std::string Host;
  uint16_t Port = 43;
  int ConnectTimeout = kWhoisConnectTimeoutMs;
  int ReadTimeout = kWhoisReadTimeoutMs;  // for the whole answer

  // The server's whole answer to `query`; what arrived when the read time
  // passes or the size limit is reached. Throws TConnectionError when the
  // server cannot be reached or the connection breaks.
  std::string WhoIs(std::string_view query) const;
};

}  // namespace mailwick
