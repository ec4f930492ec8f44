/*
 * Checks how a THTTPResponseInfo is written out: the status line, then header lines in a fixed
 * order, then a text or stream body. Send collects everything the writer callback is given into
 * one string, so each test compares the exact bytes on the wire. The tests also cover a HEAD
 * response that keeps the header but drops the body, a failure that replaces the whole response
 * with a 500 and its text, and a header that may only be written once.
 */
#include "web/http_response.h"

#include <gtest/gtest.h>

#include <sstream>

namespace mailwick {
namespace {

std::string Send(THTTPResponseInfo& response, THTTPBody body = THTTPBody::Send) {
  std::string wire;
  // The callback may be called more than once; the pieces are appended in order.
  SendHTTPResponse(response, body, [&](std::string_view bytes) { wire.append(bytes); });
  return wire;
}

// The order is status, Connection, Content-Type, Content-Length, Server, each header left out when
// its value is empty or, for the length, when there is no body.
TEST(HTTPResponseTest, HeaderLinesInFixedOrder) {
  THTTPResponseInfo text;
  text.ContentText = "hello";
  EXPECT_EQ(Send(text),
            "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\nContent-Length: 5\r\n"
            "Server: Mailwick/1.0\r\n\r\nhello");

  // Neither text nor stream, no Server: no Content-Length and no body.
  THTTPResponseInfo bare;
  bare.Server = "";
  EXPECT_EQ(Send(bare), "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\n\r\n");
  // RawHeaders records the header lines that were sent, without their CRLF.
  EXPECT_EQ(bare.RawHeaders, (std::vector<std::string>{"Connection: close", "Content-Type: text/html"}));

  THTTPResponseInfo typeless;
  typeless.ContentType = "";
  typeless.ContentText = "x";
  EXPECT_EQ(Send(typeless),
            "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\nServer: Mailwick/1.0\r\n\r\nx");
}

TEST(HTTPResponseTest, StreamBodyIsSentWholeAndFreed) {
  std::string data(100000, 'd');
  // The different last byte shows that the stream was sent through to its very end.
  data[99999] = 'e';
  THTTPResponseInfo response;
  response.ContentStream = std::make_unique<std::istringstream>(data);
  std::string wire = Send(response);
  EXPECT_NE(wire.find("Content-Length: 100000\r\n"), std::string::npos);
  EXPECT_EQ(wire.substr(wire.find("\r\n\r\n") + 4), data);
  // Sending the stream also releases it.
  EXPECT_EQ(response.ContentStream, nullptr);

  // Text wins over a stream.
  THTTPResponseInfo both;
  both.ContentText = "text";
  both.ContentStream = std::make_unique<std::istringstream>("stream");
  wire = Send(both);
  EXPECT_EQ(wire.substr(wire.find("\r\n\r\n") + 4), "text");
}

TEST(HTTPResponseTest, HeadGetsTheGetHeaderAndNoBody) {
  for (bool stream : {false, true}) {
    THTTPResponseInfo get, head;
    if (stream) {
      get.ContentStream = std::make_unique<std::istringstream>("<p>page</p>");
      head.ContentStream = std::make_unique<std::istringstream>("<p>page</p>");
    } else {
      get.ContentText = head.ContentText = "<p>page</p>";
    }
    std::string getWire = Send(get);
    std::string headWire = Send(head, THTTPBody::Omit);
    EXPECT_EQ(headWire, getWire.substr(0, getWire.find("\r\n\r\n") + 4));
    // HEAD keeps the length of the body it leaves out: "<p>page</p>" is 11 bytes.
    EXPECT_NE(headWire.find("Content-Length: 11\r\n"), std::string::npos);
    // The stream is released even though none of it is sent.
    EXPECT_EQ(head.ContentStream, nullptr);
  }
}

TEST(HTTPResponseTest, FailureBecomes500WithItsText) {
  THTTPResponseInfo response;
  response.ContentType = "image/gif";
  response.ContentLength = 99;
  response.ContentStream = std::make_unique<std::istringstream>("partial");
  // The failure drops the type, the length of 99 and the stream set before it; the body is the
  // text, so the length is 17, the length of "Range check error".
  response.SetFailure("Range check error");
  EXPECT_EQ(Send(response),
            "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\nContent-Type: text/html\r\n"
            "Content-Length: 17\r\nServer: Mailwick/1.0\r\n\r\nRange check error");
}

TEST(HTTPResponseTest, HeaderIsWrittenOnce) {
  THTTPResponseInfo response;
  // Setting the number also fills in its standard reason text.
  response.SetResponseNo(404);
  EXPECT_EQ(response.ResponseText, "Not Found");
  response.WriteHeader();
  try {
    response.WriteHeader();
    FAIL() << "second header written";
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "Header has already been written.");
  }
}

}  // namespace
}  // namespace mailwick
