/*
 * Serves one HTTP exchange on an accepted connection: ReadRequest feeds socket reads into the
 * parser until it holds a whole request, Exchange runs the handler and sends the response, and
 * ServeHTTPConnection closes the connection after the exchange or after a connection failure. The
 * deadline is fixed once before reading, so all reads of one request share a single time-out
 * instead of each read getting its own.
 */
#include "web/http_connection.h"

#include <cerrno>
#include <exception>

#include "web/http_request_parser.h"

namespace mailwick {

namespace {

using TClock = std::chrono::steady_clock;

// Reads until the parser has a whole request or gives up; false when the
// request did not arrive whole in time.
bool ReadRequest(TTCPConnection& connection, THTTPRequestParser& parser, TClock::time_point deadline) {
  TIOHandler* transport = connection.IOHandler();
  if (!transport) return false;
  std::string chunk(connection.RecvBufferSize, '\0');
  while (parser.Status() == THTTPParseStatus::NeedMore) {
    // Each read waits only for what remains until the deadline, clamped to 0 once it has passed.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
    std::optional<size_t> count = transport->Receive(chunk.data(), chunk.size(), static_cast<int>(left < 0 ? 0 : left));
    if (!count) return false;
    // A zero count means the peer closed its side, which lets the parser complete a body read to
    // the end or fail the request.
    if (*count == 0)
      parser.EndOfInput();
    else
      parser.Feed(std::string_view(chunk.data(), *count));
  }
  return parser.Status() == THTTPParseStatus::Complete;
}

void Exchange(TTCPConnection& connection, const THTTPRequestHandler& handler,
              std::chrono::milliseconds requestTimeout) {
  if (auto* socket = dynamic_cast<TSocketIOHandler*>(connection.IOHandler()))
    socket->SetSendTimeout(static_cast<int>(requestTimeout.count()));

  THTTPRequestParser parser;
  if (!ReadRequest(connection, parser, TClock::now() + requestTimeout)) return;

  THTTPRequestInfo& request = parser.Request();
  // The peer address comes from the connection itself, not from anything the client sent.
  request.RemoteIP = connection.PeerIP();
  THTTPResponseInfo response;
  try {
    if (handler) handler(request, response);
  } catch (const std::exception& failure) {
    response.SetFailure(failure.what());
  }
  SendHTTPResponse(response, request.Command == "HEAD" ? THTTPBody::Omit : THTTPBody::Send,
                   [&](std::string_view bytes) { connection.Write(bytes); });
}

}  // namespace

void ServeHTTPConnection(TTCPConnection& connection, const THTTPRequestHandler& handler,
                         std::chrono::milliseconds requestTimeout) {
  try {
    Exchange(connection, handler, requestTimeout);
  } catch (const TConnectionError& failure) {
    // The connection is closed before the failure is passed on, so rethrowing does not leave it
    // open.
    connection.Disconnect();
    if (failure.SocketError != ECONNRESET) throw;
    return;
  }
  connection.Disconnect();
}

}  // namespace mailwick
