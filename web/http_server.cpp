#include "web/http_server.h"

namespace mailwick {

THTTPServer::THTTPServer() {
  DefaultPort = kHTTPDefaultPort;
  CommandHandlersEnabled = false;
  // The greeting stays empty and the connection limit's reply too: a
  // connection over the limit is closed without a word.
  OnExecute = [this](TPeerThread& thread) {
    ServeHTTPConnection(
        thread.Connection(),
        [this, &thread](THTTPRequestInfo& request, THTTPResponseInfo& response) {
          if (OnCommandGet) OnCommandGet(thread, request, response);
        },
        RequestTimeout);
  };
}

THTTPServer::~THTTPServer() {
  // The handlers reach this object's members, so they stop before it goes.
  try {
    SetActive(false);
  } catch (...) {
  }
}

}  // namespace mailwick
