// TWebConfig: the administration site. It owns its own HTTP engine, bound to
// 127.0.0.1:5689 only and running from the main form's creation to its
// destruction whatever the service switches say, and answers every request
// with the admin dispatcher.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/services.h"
#include "web/admin_context.h"
#include "web/admin_dispatch.h"
#include "web/http_server.h"

namespace mailwick {

inline constexpr std::string_view kAdminAddress = "127.0.0.1";
inline constexpr int kAdminPort = 5689;
inline constexpr const char* kAdminServerFailedToStart = "HTTP server failed to start.";

class TWebConfig : public TSwitchableService {
 public:
  explicit TWebConfig(TAdminContext context);
  ~TWebConfig() override;

  // Main thread. A port that cannot be bound throws "HTTP server failed to
  // start.", which ends the program's start.
  void Start() override;
  void Stop() override;
  bool Active() const { return Server.Active(); }

  TAdminDispatcher& Dispatcher() { return Handler; }
  // Tests bind the engine elsewhere on loopback before Start.
  THTTPServer& Engine() { return Server; }

 private:
  TAdminDispatcher Handler;
  THTTPServer Server;  // last: its threads stop before the dispatcher goes
};

}  // namespace mailwick
