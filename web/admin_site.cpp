#include "web/admin_site.h"

#include <exception>
#include <utility>

namespace mailwick {

TWebConfig::TWebConfig(TAdminContext context) : Handler(std::move(context)) {
  Server.Bindings = {TBinding{std::string(kAdminAddress), kAdminPort}};
  Server.OnCommandGet = [this](TPeerThread&, THTTPRequestInfo& request, THTTPResponseInfo& response) {
    Handler.Dispatch(request, response);
  };
}

TWebConfig::~TWebConfig() { Server.SetActive(false); }

void TWebConfig::Start() {
  if (Server.Active()) return;
  try {
    Server.SetActive(true);
  } catch (const std::exception&) {
    // The listener's own text names the port; the administrator is told in
    // the program's words, as the start-up failure.
  }
  if (!Server.Active()) throw std::runtime_error(kAdminServerFailedToStart);
}

void TWebConfig::Stop() { Server.SetActive(false); }

}  // namespace mailwick
