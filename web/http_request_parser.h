// Reads one HTTP request from bytes that arrive in pieces of any size. The
// engine feeds it what the socket delivers; tests and fuzzers feed it
// strings. It answers "need more", "complete" or "failed" with the text of
// the failure; after either end it takes no further bytes, so a second
// request on the same connection is never read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "web/http_request.h"

namespace mailwick {

inline constexpr size_t kHTTPMaxLineLength = 16384;        // request line and each header line
inline constexpr size_t kHTTPMaxHeaderBytes = 1024 * 1024;  // all header lines together
inline constexpr size_t kHTTPMaxBodyBytes = 1024 * 1024;

enum class THTTPParseStatus { NeedMore, Complete, Failed };

class THTTPRequestParser {
 public:
  THTTPParseStatus Feed(std::string_view bytes);
  // The peer closed its side: completes a body read to the end, fails
  // anything else still unfinished.
  THTTPParseStatus EndOfInput();

  THTTPParseStatus Status() const { return Result; }
  // Why the request failed; every failure closes the connection unanswered.
  const std::string& ErrorText() const { return Error; }
  THTTPRequestInfo& Request() { return Info; }
  const THTTPRequestInfo& Request() const { return Info; }

 private:
  enum class TStage { RequestLine, Headers, Body, BodyToEnd, Done };

  void Advance();
  bool TakeLine(std::string& line);
  void AcceptRequestLine(const std::string& line);
  void AcceptHeaderLine(const std::string& line);
  void BeginBody();
  void Finish();
  void Fail(std::string text);

  TStage Stage = TStage::RequestLine;
  THTTPParseStatus Result = THTTPParseStatus::NeedMore;
  std::string Error;
  THTTPRequestInfo Info;
  std::string Target;     // request target as sent
  std::string Buffer;     // bytes not yet taken into a line or the body
  size_t Consumed = 0;    // bytes at the front of Buffer already taken
  size_t Searched = 0;    // how far past Consumed the line end was looked for
  size_t HeaderBytes = 0;
  size_t BodyWanted = 0;
};

// One whole request, as if the peer closed right after these bytes.
struct THTTPParseResult {
  THTTPParseStatus Status = THTTPParseStatus::NeedMore;
  std::string ErrorText;
  THTTPRequestInfo Request;
};
THTTPParseResult ParseHTTPRequest(std::string_view bytes);

}  // namespace mailwick
