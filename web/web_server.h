// TWebServer: the public static-file web service, switched on and off with
// the "web" service switch. It serves the files of the web root (settings
// "webroot") on all local addresses at the settings port "webport", and
// writes every file request to the "web" log, whose lines the status page
// counts as hits.
#pragma once

#include "core/logs.h"
#include "core/services.h"
#include "core/settings.h"
#include "web/http_server.h"

namespace mailwick {

inline constexpr const char* kWebServerFailedToStart = "Web server failed to start.";
inline constexpr const char* kWebFileNotFound = "Requested file not found.";

class TWebServer : public TSwitchableService {
 public:
  TWebServer(const TSettings& settings, TLogs& logs);

  // Main thread. Does nothing while already active, so a changed port takes
  // effect only after a stop. A port that cannot be bound throws the
  // listener's error; an engine that stays inactive throws "Web server
  // failed to start.".
  void Start() override;
  void Stop() override;
  bool Active() const { return Server.Active(); }

  // Tests bind the engine to a loopback address and shorten its time-out.
  THTTPServer& Engine() { return Server; }

  // The file handler, on a connection's thread.
  void ServeFile(const THTTPRequestInfo& request, THTTPResponseInfo& response);

 private:
  const TSettings& Settings;
  TLogs& Logs;
  THTTPServer Server;  // last: its threads stop before the members they use go
};

}  // namespace mailwick
