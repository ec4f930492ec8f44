/*
 * Runs a THTTPServer on a loopback port chosen by the system and talks to it over raw sockets. The
 * fixture wraps each test's handler so that every request that reaches it is also copied into a
 * shared list, which lets tests tell a request the handler saw apart from one the server dropped.
 * The tests cover one request per connection, silent closes for unreadable or oversized requests,
 * a handler that throws, HEAD, a body read until half-close, the time-out for a whole request and
 * the cap on connections.
 */
#include "web/http_server.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "http_loopback_client.h"
#include "web/http_request_parser.h"

namespace mailwick {
namespace {

using namespace std::chrono_literals;
using namespace http_test;

class HTTPServerTest : public ::testing::Test {
 protected:
  void Start(std::function<void(THTTPRequestInfo&, THTTPResponseInfo&)> handler) {
    // The handler runs on the server's peer threads, so the copy into Seen is made under SeenLock
    // before the test's own handler runs.
    Server.OnCommandGet = [this, handler](TPeerThread&, THTTPRequestInfo& request, THTTPResponseInfo& response) {
      {
        std::lock_guard lock(SeenLock);
        Seen.push_back(request);
      }
      handler(request, response);
    };
    // Port 0 lets the system pick a free port; BoundBindings then reports the one actually bound.
    Server.Bindings = {{"127.0.0.1", 0}};
    Server.SetActive(true);
    Port = Server.BoundBindings().at(0).Port;
  }
  std::vector<THTTPRequestInfo> SeenRequests() {
    std::lock_guard lock(SeenLock);
    return Seen;
  }
  // Waits for the server's own count of connections to reach `count`.
  bool WaitForPeers(size_t count) {
    // Polls every 5 ms for up to 10 seconds and succeeds only when the count is exactly `count`.
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(5ms))
      if (Server.PeerCount() == count) return true;
    return false;
  }

  std::mutex SeenLock;
  std::vector<THTTPRequestInfo> Seen;
  // Members are destroyed in reverse order, so Server goes before Seen and SeenLock.
  THTTPServer Server;  // last: stops before the members its handler uses
  int Port = 0;
};

TEST_F(HTTPServerTest, OneRequestPerConnectionReachesTheHandler) {
  Start([](THTTPRequestInfo&, THTTPResponseInfo& response) { response.ContentText = "page"; });
  // A lower-case method with HTTP/1.0 still gets an HTTP/1.1 reply that closes the connection; the
  // second request follows the 7 body bytes directly.
  std::string response = Exchange(Port,
                                   "post /form?q=1 HTTP/1.0\r\n"
                                   "Content-Type: application/x-www-form-urlencoded\r\n"
                                   "Content-Length: 7\r\n\r\n"
                                   "x=1&y=2"
                                   "GET /second HTTP/1.1\r\n\r\n");
  EXPECT_EQ(response,
            "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\nContent-Length: 4\r\n"
            "Server: Mailwick/1.0\r\n\r\npage");
  std::vector<THTTPRequestInfo> seen = SeenRequests();
  ASSERT_EQ(seen.size(), 1u);  // the second request on the connection is never read
  EXPECT_EQ(seen[0].Command, "POST");
  EXPECT_EQ(seen[0].Document, "/form");
  EXPECT_EQ(seen[0].RemoteIP, "127.0.0.1");
  // The form body and the query are joined with CRLF, as the parser tests show.
  EXPECT_EQ(seen[0].Params, (std::vector<std::string>{"x=1", "y=2\r\nq=1"}));
}

TEST_F(HTTPServerTest, UnreadableRequestsGetNoAnswer) {
  Start([](THTTPRequestInfo&, THTTPResponseInfo& response) { response.ContentText = "page"; });
  // Each of these fails in the parser: two refused methods, a line without a blank, a non-Basic
  // scheme, and a request line of 25 + 20000 bytes, past the 16384-byte line limit.
  for (const std::string& request : std::vector<std::string>{"PUT / HTTP/1.1\r\n\r\n", "OPTIONS * HTTP/1.1\r\n\r\n", "GARBAGE\r\n",
                              "GET / HTTP/1.1\r\nAuthorization: Digest x\r\n\r\n",
                              "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n"}) {
    TSocket socket = ConnectLoopback(Port);
    SendAll(socket, request);
    bool closed = false;
    // Empty text together with closed means the server hung up without writing anything, rather
    // than the read timing out.
    EXPECT_EQ(ReceiveUntilClosed(socket, &closed), "") << request.substr(0, 30);
    EXPECT_TRUE(closed) << request.substr(0, 30);
  }
  EXPECT_TRUE(SeenRequests().empty());
}

TEST_F(HTTPServerTest, HandlerFailureBecomes500) {
  Start([](THTTPRequestInfo&, THTTPResponseInfo& response) {
    response.ContentText = "half done";
    // The exception's text becomes the 500 body, and the "half done" text set before it is not
    // sent.
    throw std::runtime_error("Range check error");
  });
  EXPECT_EQ(Exchange(Port, "GET / HTTP/1.1\r\n\r\n"),
            "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\nContent-Type: text/html\r\n"
            "Content-Length: 17\r\nServer: Mailwick/1.0\r\n\r\nRange check error");
}

TEST_F(HTTPServerTest, HeadGetsTheGetHeaderWithoutBody) {
  Start([](THTTPRequestInfo&, THTTPResponseInfo& response) { response.ContentText = "<p>hello</p>"; });
  std::string get = Exchange(Port, "GET / HTTP/1.1\r\n\r\n");
  std::string head = Exchange(Port, "HEAD / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(BodyOf(get), "<p>hello</p>");
  EXPECT_EQ(head, HeaderOf(get));
  // "<p>hello</p>" is 12 bytes; the HEAD reply keeps that length without sending the body.
  EXPECT_NE(head.find("Content-Length: 12\r\n"), std::string::npos);
}

TEST_F(HTTPServerTest, PostWithoutLengthIsReadUntilHalfClose) {
  Start([](THTTPRequestInfo& request, THTTPResponseInfo& response) { response.ContentText = request.FormParams; });
  // The half-close is the end of input for a POST without Content-Length.
  EXPECT_EQ(BodyOf(Exchange(Port, "POST / HTTP/1.1\r\n\r\nall of it", /*halfClose=*/true)), "all of it");
}

TEST_F(HTTPServerTest, BodyOverOneMebibyteEndsTheConnection) {
  Start([](THTTPRequestInfo&, THTTPResponseInfo& response) { response.ContentText = "page"; });
  // Announced: cut off before the body is sent.
  EXPECT_EQ(Exchange(Port, "POST / HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n"), "");

  // Sent without a length: cut off once it passes the limit, without waiting for the end.
  TSocket socket = ConnectLoopback(Port);
  SendAll(socket, "POST / HTTP/1.1\r\n\r\n");
  // One byte past the limit, sent without any length, so the server has to count the body as it
  // arrives.
  SendAll(socket, std::string(kHTTPMaxBodyBytes + 1, 'x'));
  bool closed = false;
  EXPECT_EQ(ReceiveUntilClosed(socket, &closed), "");
  EXPECT_TRUE(closed);
  // Neither oversized request reached the handler.
  EXPECT_TRUE(SeenRequests().empty());

  // Exactly the limit is served.
  std::string atLimit = "POST / HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n" + std::string(kHTTPMaxBodyBytes, 'x');
  EXPECT_EQ(BodyOf(Exchange(Port, atLimit)), "page");
}

TEST_F(HTTPServerTest, UnfinishedRequestTimesOut) {
  // Set before Start so the server uses it.
  Server.RequestTimeout = 300ms;
  Start([](THTTPRequestInfo&, THTTPResponseInfo& response) { response.ContentText = "page"; });
  // Nothing at all, then a request with unfinished headers; each must be closed unanswered after
  // about 300 ms, with 250 ms giving some slack.
  for (std::string partial : {"", "GET / HTTP/1.1\r\nHost: x\r\n"}) {
    auto started = std::chrono::steady_clock::now();
    TSocket socket = ConnectLoopback(Port);
    SendAll(socket, partial);
    bool closed = false;
    EXPECT_EQ(ReceiveUntilClosed(socket, &closed), "");
    EXPECT_TRUE(closed);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);
  }
  // The time-out counts for the whole request, not for each piece of it.
  auto started = std::chrono::steady_clock::now();
  TSocket trickle = ConnectLoopback(Port);
  bool closed = false;
  // One byte every 50 ms keeps the connection busy; the server must still close it before 900 ms,
  // which only holds if the 300 ms time-out runs from the start of the request and not from the
  // last byte.
  while (!closed && std::chrono::steady_clock::now() - started < 3s) {
    SendAll(trickle, "X");
    ReceiveUntilClosed(trickle, &closed, 50ms);
  }
  EXPECT_TRUE(closed);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 900ms);
}

TEST_F(HTTPServerTest, ConnectionOverTheLimitIsClosedUnanswered) {
  // The test depends on this default, since it fills exactly 256 slots.
  ASSERT_EQ(Server.MaxConnections, 256);
  Start([](THTTPRequestInfo&, THTTPResponseInfo& response) { response.ContentText = "page"; });
  std::vector<TSocket> held;
  // In small batches, so the listen queue never overflows into SYN retries.
  for (size_t i = 1; i <= 256; ++i) {
    // Every eighth connection waits until the server counts them all, so accepting never falls far
    // behind.
    held.push_back(ConnectLoopback(Port));
    if (i % 8 == 0) {
      ASSERT_TRUE(WaitForPeers(i));
    }
  }

  // The 257th connection is accepted and then closed with no answer, even though it sends a
  // complete request.
  TSocket refused = ConnectLoopback(Port);
  SendAll(refused, "GET / HTTP/1.1\r\n\r\n");
  bool closed = false;
  EXPECT_EQ(ReceiveUntilClosed(refused, &closed), "");
  EXPECT_TRUE(closed);

  // The connections that were taken are still served.
  SendAll(held[0], "GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(BodyOf(ReceiveUntilClosed(held[0])), "page");
  // Once the first held connection is answered and closed, the count drops to 255, which frees a
  // slot for a new exchange.
  ASSERT_TRUE(WaitForPeers(255));
  EXPECT_EQ(BodyOf(Exchange(Port, "GET / HTTP/1.1\r\n\r\n")), "page");
}

}  // namespace
}  // namespace mailwick
