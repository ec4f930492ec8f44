// THTTPServer: the small HTTP/1.x engine under the administration site and
// the public web server. It stands on the threaded TCP server with the
// command table switched off: each accepted connection carries exactly one
// request, which the owner's OnCommandGet answers by filling the response
// record; the engine writes the response and closes the connection.
#pragma once

#include <chrono>
#include <functional>

#include "net/tcp_server.h"
#include "web/http_connection.h"
#include "web/http_request.h"
#include "web/http_response.h"

namespace mailwick {

inline constexpr int kHTTPDefaultPort = 80;

class THTTPServer : public TTCPServer {
 public:
  // Called once per GET, POST or HEAD request on the connection's thread,
  // several at once for several clients. It fills ContentText or
  // ContentStream and may change ResponseNo, Server or ContentType; it never
  // writes to the connection. A failure it throws becomes a 500 carrying
  // the failure's text. A HEAD gets the header a GET would and no body.
  using TCommandGetEvent =
      std::function<void(TPeerThread& thread, THTTPRequestInfo& request, THTTPResponseInfo& response)>;

  THTTPServer();
  ~THTTPServer() override;

  TCommandGetEvent OnCommandGet;
  // How long a client has to send its whole request. Set before Active.
  std::chrono::milliseconds RequestTimeout = kHTTPRequestTimeout;
};

}  // namespace mailwick
