#include "platform/reverse_lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace mailwick {

std::string ReverseLookup(const std::string& ip) {
  sockaddr_storage address{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (::inet_pton(AF_INET, ip.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    length = sizeof(sockaddr_in);
  } else if (::inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    length = sizeof(sockaddr_in6);
  } else {
    // Text that is no address has no name either.
    return "Error: " + std::to_string(EAI_NONAME);
  }

  char host[NI_MAXHOST] = {};
  // NI_NAMEREQD: without it the resolver would hand back the address itself
  // as a "name", and a notice would go to abuse@<the address>.
  const int result = ::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof(host),
                                   nullptr, 0, NI_NAMEREQD);
  if (result != 0) return "Error: " + std::to_string(result);
  return host;
}

}  // namespace mailwick
