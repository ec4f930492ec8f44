// The admin site's request handler (the engine's OnCommandGet): picks the
// page for every GET and POST by its document, and carries out first what
// the site's forms post: options, accounts, message deletion and
// blacklisting, the tools and an immediate delivery run.
#pragma once

#include <mutex>
#include <string>

#include "web/admin_context.h"
#include "web/http_request.h"
#include "web/http_response.h"

namespace mailwick {

inline constexpr int32_t kHTTPStatusForbidden = 403;
inline constexpr const char* kAccountError = "Error accessing account information.";
inline constexpr const char* kRangeCheckError = "Range check error";

class TAdminDispatcher {
 public:
  explicit TAdminDispatcher(TAdminContext context);

  // On the connection's thread; several at once. A failure it throws
  // becomes the engine's 500 with the failure's text.
  void Dispatch(const THTTPRequestInfo& request, THTTPResponseInfo& response);

  const TAdminContext& Context() const { return Site; }

 private:
  void DispatchGet(const THTTPRequestInfo& request, THTTPResponseInfo& response);
  void DispatchPost(const THTTPRequestInfo& request, THTTPResponseInfo& response);

  std::string SaveOptions(const THTTPRequestInfo& request);
  void EditAccount(const THTTPRequestInfo& request, THTTPResponseInfo& response);
  std::string NewAccount(const THTTPRequestInfo& request);
  void DeleteAccount(const THTTPRequestInfo& request, THTTPResponseInfo& response);
  void RunTool(const THTTPRequestInfo& request, THTTPResponseInfo& response);
  void MessageAction(const THTTPRequestInfo& request, THTTPResponseInfo& response);
  std::string DeliverNow(const THTTPRequestInfo& request);

  TAdminContext Site;
  // Every change reads the settings or the account table, alters a copy and
  // publishes it; two browser windows must not lose each other's change.
  std::mutex ChangeLock;
};

}  // namespace mailwick
