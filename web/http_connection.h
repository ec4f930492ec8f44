// One HTTP exchange on an accepted connection: read one request within the
// request time-out, let the handler fill the response, send it, close. The
// engine runs this on each connection's thread; it is apart from the server
// so it can be driven over any connected socket.
#pragma once

#include <chrono>
#include <functional>

#include "net/tcp_connection.h"
#include "web/http_request.h"
#include "web/http_response.h"

namespace mailwick {

// A client that has not sent its whole request by then is cut off; the same
// limit applies to each send that makes no progress, so a client that stops
// reading cannot hold its thread either.
inline constexpr std::chrono::milliseconds kHTTPRequestTimeout{60000};

using THTTPRequestHandler = std::function<void(THTTPRequestInfo& request, THTTPResponseInfo& response)>;

// Every way out closes the connection. A request that cannot be read (bad
// request line, refused method, other authorization scheme, limits, time-out,
// peer gone) gets no response at all. A failure of the handler becomes a 500
// carrying its text. A reset by the peer is dropped silently; other socket
// failures are passed on.
void ServeHTTPConnection(TTCPConnection& connection, const THTTPRequestHandler& handler,
                         std::chrono::milliseconds requestTimeout = kHTTPRequestTimeout);

}  // namespace mailwick
