#include "web/admin_request_guard.h"

#include <optional>
#include <string>

#include "core/text.h"

namespace mailwick {

namespace {

inline constexpr std::string_view kAdminHosts[] = {"127.0.0.1:5689", "localhost:5689"};

bool IsAdminHost(std::string_view host) {
  for (std::string_view allowed : kAdminHosts)
    if (SameText(host, allowed)) return true;
  return false;
}

bool IsAdminOrigin(std::string_view origin) {
  for (std::string_view allowed : kAdminOrigins)
    if (SameText(origin, allowed)) return true;
  return false;
}

// scheme "://" authority of an absolute URL; empty when it is none.
std::string OriginOfURL(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return {};
  size_t end = url.find_first_of("/?#", scheme + 3);
  return std::string(url.substr(0, end));
}

}  // namespace

bool ChangesSomething(const THTTPRequestInfo& request) {
  if (request.Command == "POST") return true;
  return request.Command == "GET" && UpperCase(request.Document) == "/DELETEACCOUNT";
}

bool IsForbiddenAdminRequest(const THTTPRequestInfo& request) {
  // The engine fills Host from the header, or from an absolute request
  // target when the header is empty; either must name the site.
  if ((request.HeaderValue("Host") || !request.Host.empty()) && !IsAdminHost(Trim(request.Host))) return true;
  if (!ChangesSomething(request)) return false;

  if (std::optional<std::string> origin = request.HeaderValue("Origin")) {
    std::string value = Trim(*origin);
    if (!value.empty() && !IsAdminOrigin(value)) return true;
  }
  if (std::optional<std::string> referer = request.HeaderValue("Referer")) {
    std::string value = Trim(*referer);
    if (!value.empty() && !IsAdminOrigin(OriginOfURL(value))) return true;
  }
  if (std::optional<std::string> site = request.HeaderValue("Sec-Fetch-Site")) {
    std::string value = Trim(*site);
    if (SameText(value, "cross-site") || SameText(value, "same-site")) return true;
  }
  return false;
}

}  // namespace mailwick
