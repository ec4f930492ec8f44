// The HTTP request parser reads whatever a browser or an attacker sends to
// the admin site and the public server, in pieces of any size. Any bytes
// must give a request, a failure or "need more", and the result must not
// depend on how the bytes were cut into pieces.
#include <algorithm>

#include "fuzz_support.h"
#include "web/http_request_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mailwick;
  if (size == 0) return 0;
  // The first byte chooses the piece size, the rest is the request.
  const size_t piece = data[0] % 16 + 1;
  const std::string_view bytes = fuzz::AsText(data + 1, size - 1);

  THTTPParseResult whole = ParseHTTPRequest(bytes);

  THTTPRequestParser parser;
  for (size_t at = 0; at < bytes.size() && parser.Status() == THTTPParseStatus::NeedMore; at += piece)
    parser.Feed(bytes.substr(at, std::min(piece, bytes.size() - at)));
  if (parser.Status() == THTTPParseStatus::NeedMore) parser.EndOfInput();

  FUZZ_CHECK(whole.Status != THTTPParseStatus::NeedMore);
  FUZZ_CHECK(parser.Status() == whole.Status);
  FUZZ_CHECK(parser.ErrorText() == whole.ErrorText);
  if (whole.Status == THTTPParseStatus::Complete) {
    const THTTPRequestInfo& request = parser.Request();
    FUZZ_CHECK(request.RawHTTPCommand == whole.Request.RawHTTPCommand);
    FUZZ_CHECK(request.Command == whole.Request.Command);
    FUZZ_CHECK(request.Document == whole.Request.Document);
    FUZZ_CHECK(request.RawHeaders == whole.Request.RawHeaders);
    FUZZ_CHECK(request.FormParams == whole.Request.FormParams);
    FUZZ_CHECK(request.Params == whole.Request.Params);
    FUZZ_CHECK(request.AuthPassword == whole.Request.AuthPassword);
  }
  return 0;
}
