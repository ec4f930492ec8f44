// Who may talk to the admin site. It listens on loopback only, but any web
// page the administrator opens can make the browser post to it (cross-site
// request forgery), and a DNS name rebound to 127.0.0.1 can make the browser
// read it. So a request must name the site itself as its host, and a
// request that changes something must not come from another origin.
#pragma once

#include <string_view>

#include "web/http_request.h"

namespace mailwick {

inline constexpr std::string_view kAdminOrigins[] = {"http://127.0.0.1:5689", "http://localhost:5689"};

// POST, and GET of the document that deletes an account.
bool ChangesSomething(const THTTPRequestInfo& request);

// True when the request is answered 403 Forbidden:
// - a Host that is not 127.0.0.1:5689 or localhost:5689 (no Host at all is
//   allowed: HTTP/1.0 clients send none);
// - for a changing request, an Origin or Referer that names another origin
//   ("null" included), or Sec-Fetch-Site "cross-site" or "same-site".
bool IsForbiddenAdminRequest(const THTTPRequestInfo& request);

}  // namespace mailwick
