#include "web/web_server.h"

#include <fstream>
#include <stdexcept>

#include "platform/files.h"
#include "web/web_file_map.h"

namespace mailwick {

namespace {

// A decoded document may carry CR, LF or other control bytes; written as
// they are they would forge extra lines in the log file.
std::string LoggableText(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    if (static_cast<unsigned char>(c) < ' ' || c == '\x7f') c = '?';
  return result;
}

}  // namespace

TWebServer::TWebServer(const TSettings& settings, TLogs& logs) : Settings(settings), Logs(logs) {
  Server.OnCommandGet = [this](TPeerThread&, THTTPRequestInfo& request, THTTPResponseInfo& response) {
    ServeFile(request, response);
  };
}

void TWebServer::Start() {
  if (Server.Active()) return;
  Server.DefaultPort = Settings.Values().webport;
  Server.SetActive(true);
  if (!Server.Active()) throw std::runtime_error(kWebServerFailedToStart);
  Logs.LogLine(TLogName::Web, "Service started.");
}

void TWebServer::Stop() {
  if (!Server.Active()) return;
  Server.SetActive(false);
  Logs.LogLine(TLogName::Web, "Service stopped.");
}

void TWebServer::ServeFile(const THTTPRequestInfo& request, THTTPResponseInfo& response) {
  // A HEAD is mapped like a GET so that it gets the GET's header (the engine
  // drops the body); only GETs are hits for the log.
  bool get = request.Command == "GET";
  if (!get && request.Command != "HEAD") return;

  std::optional<std::string> path = MapDocumentToFile(Settings.Values().webroot, request.Document);
  if (path && FileExists(*path)) {
    auto file = std::make_unique<std::ifstream>(*path, std::ios::binary);
    if (!file->is_open()) throw std::runtime_error("Cannot open file " + *path);
    response.ContentStream = std::move(file);
  } else {
    response.ContentText = kWebFileNotFound;
  }
  if (get) Logs.LogLine(TLogName::Web, LoggableText(request.RemoteIP + ": " + request.Command + " " + request.Document));
}

}  // namespace mailwick
