/*
 * Checks the HTTP request parser against fixed tables of request lines, refusals, URL escapes,
 * query and form parameters, body lengths and size caps. Most cases run twice, through the
 * one-shot ParseHTTPRequest and through a THTTPRequestParser fed one byte at a time, and both must
 * give the same status and error text. This pins down that parsing keeps its state across Feed
 * calls, that EndOfInput stands for the peer's close, and that a parser stays Complete or Failed
 * once it gets there.
 */
#include "web/http_request_parser.h"

#include <gtest/gtest.h>

namespace mailwick {
namespace {

// Feeds the bytes one at a time, then reports the peer's close if needed:
// the result must not depend on how the bytes were cut.
THTTPParseResult ParseByteByByte(std::string_view bytes) {
  THTTPRequestParser parser;
  for (char c : bytes) parser.Feed(std::string_view(&c, 1));
  // EndOfInput is only reported while the parser still waits, so requests that finished or failed
  // on their own bytes are not touched by the close.
  if (parser.Status() == THTTPParseStatus::NeedMore) parser.EndOfInput();
  return {parser.Status(), parser.ErrorText(), parser.Request()};
}

// The expected parts show how the line is split: at the first blank and the last blank, so "GET /"
// has an empty target and "/" as its version, and "/a b" keeps its inner blank.
TEST(HTTPRequestTest, RequestLineTable) {
  // Each case gives the raw line and the command, document, version and query the parser must
  // derive from it; the method is upper-cased, and an absolute URL is cut down to its path.
  struct Case {
    std::string line;
    std::string command, document, version, query;
  } cases[] = {
      {"get /x HTTP/1.0", "GET", "/x", "HTTP/1.0", ""},
      {"GET / HTTP/1.1", "GET", "/", "HTTP/1.1", ""},
      {"GET /", "GET", "", "/", ""},  // one blank: the target is empty
      {"Head /my%20page.htm?x=1 HTTP/1.1", "HEAD", "/my page.htm", "HTTP/1.1", "x=1"},
      {"GET /a b HTTP/1.1", "GET", "/a b", "HTTP/1.1", ""},  // split at the last blank
      {"GET /p?a?b HTTP/1.1", "GET", "/p", "HTTP/1.1", "a?b"},
      {"GET * HTTP/1.1", "GET", "*", "HTTP/1.1", ""},
      {"GET http://example.com/p%41th?q=1 HTTP/1.1", "GET", "/pAth", "HTTP/1.1", "q=1"},
      {"GET http://example.com HTTP/1.1", "GET", "/", "HTTP/1.1", ""},
      {"POST /x%2F..%2Fy HTTP/1.1", "POST", "/x/../y", "HTTP/1.1", ""},
  };
  for (const Case& c : cases) {
    // An empty header section with Content-Length 0 makes every line complete without a body, so
    // only the request line is under test.
    std::string bytes = c.line + "\r\nContent-Length: 0\r\n\r\n";
    THTTPParseResult result = ParseHTTPRequest(bytes);
    ASSERT_EQ(result.Status, THTTPParseStatus::Complete) << c.line << ": " << result.ErrorText;
    // The raw line is kept exactly as sent, lower-case method and escapes included, while the
    // other fields are normalised.
    EXPECT_EQ(result.Request.RawHTTPCommand, c.line);
    EXPECT_EQ(result.Request.Command, c.command) << c.line;
    EXPECT_EQ(result.Request.Document, c.document) << c.line;
    EXPECT_EQ(result.Request.Version, c.version) << c.line;
    EXPECT_EQ(result.Request.QueryParams, c.query) << c.line;
  }
}

// Each refusal must fail with its exact text, both in one piece and byte by byte.
TEST(HTTPRequestTest, RefusedRequestsFailWithTheirText) {
  struct Case {
    std::string bytes, error;
  } cases[] = {
      {"GET\r\n\r\n", "Error in parsing command."},
      {"\r\n", "Error in parsing command."},
      {"PUT / HTTP/1.1\r\n", "Unsupported method."},
      {"OPTIONS * HTTP/1.1\r\n", "Unsupported method."},
      {"GET / HTTP/1.1\r\nAuthorization: Bearer abc\r\n\r\n", "Unsupported authorization scheme."},
      {"GET / HTTP/1.1\r\nAuthorization:\r\n\r\n", "Unsupported authorization scheme."},
      {"GET / HTTP/1.1\r\nHost: x\r\n", "Connection Closed Gracefully."},  // closed inside the headers
      {"POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nshort", "Connection Closed Gracefully."},
      {"GET /" + std::string(16385, 'a'), "Max line length exceeded."},
      {"GET / HTTP/1.1\r\nX: " + std::string(16382, 'a') + "\r\n\r\n", "Max line length exceeded."},
  };
  for (const Case& c : cases) {
    // Both parse paths run for every case, so a limit or check that depends on chunk boundaries
    // shows up as a mismatch.
    for (const THTTPParseResult& result : {ParseHTTPRequest(c.bytes), ParseByteByByte(c.bytes)}) {
      EXPECT_EQ(result.Status, THTTPParseStatus::Failed) << c.bytes.substr(0, 40);
      EXPECT_EQ(result.ErrorText, c.error) << c.bytes.substr(0, 40);
    }
  }
  // The refusal needs no more than the request line.
  THTTPRequestParser parser;
  // Fails from the request line alone, before the empty line that ends the headers.
  EXPECT_EQ(parser.Feed("DELETE /x HTTP/1.1\r\n"), THTTPParseStatus::Failed);
}

TEST(HTTPRequestTest, LongestLineIsAccepted) {
  // "GET /" is 5 characters and " HTTP/1.1" is 9, so 16384 - 14 filler characters make a line of
  // exactly 16384; the refused cases above go one past that, with 5 + 16385 characters and "X: "
  // plus 16382.
  std::string line = "GET /" + std::string(16384 - 14, 'a') + " HTTP/1.1";
  ASSERT_EQ(line.size(), 16384u);
  std::string bytes = line + "\r\n\r\n";
  EXPECT_EQ(ParseHTTPRequest(bytes).Status, THTTPParseStatus::Complete);
  EXPECT_EQ(ParseByteByByte(bytes).Status, THTTPParseStatus::Complete);
}

// An escape always uses the two characters after "%" whether or not they are hex digits; an
// invalid escape, a NUL, or a "%" with fewer than two characters left is dropped. So "%zzx" gives
// "x", "%4g1" gives "1" and "%4" gives "".
TEST(HTTPRequestTest, URLDecodingTable) {
  struct Case {
    std::string text, decoded;
  } cases[] = {
      {"a+b", "a b"},   {"%41%62", "Ab"}, {"%e9", "\xe9"}, {"%2B", "+"},  {"%00x", "x"},
      {"%zzx", "x"},    {"%4", ""},       {"a%", "a"},     {"%4g1", "1"}, {"100%25", "100%"},
      {"%%41", "1"},  // the second "%" is one of the two characters of the first escape
  };
  for (const Case& c : cases) EXPECT_EQ(URLDecode(c.text), c.decoded) << c.text;
}

TEST(HTTPRequestTest, QueryItemsAreSplitAndDecodedWhole) {
  // The query splits at "&" into "a=%41%zz+b", "" and "c"; each item is then decoded, with "%41"
  // becoming "A", "%zz" dropped and "+" a blank.
  THTTPParseResult result = ParseHTTPRequest("GET /?a=%41%zz+b&&c HTTP/1.1\r\n\r\n");
  ASSERT_EQ(result.Status, THTTPParseStatus::Complete);
  EXPECT_EQ(result.Request.Params, (std::vector<std::string>{"a=A b", "", "c"}));
  // The lookup matches the name without regard to case and returns what follows the first "=".
  EXPECT_EQ(result.Request.ParamValue("A"), "A b");
  EXPECT_EQ(result.Request.ParamValue("c"), "");  // an item without "=" names nothing
  EXPECT_EQ(DecodeParams(""), std::vector<std::string>{});
  EXPECT_EQ(DecodeParams("x&"), (std::vector<std::string>{"x", ""}));
  EXPECT_EQ(DecodeParams("n=a%26b"), std::vector<std::string>{"n=a&b"});  // decoded after the split
}

TEST(HTTPRequestTest, FormBodyAndQueryAreJoinedWithCRLF) {
  // The header name and value match without regard to case, and the blanks around the length are
  // ignored.
  std::string bytes =
      "POST /mail?file=a HTTP/1.1\r\n"
      "content-TYPE: Application/X-WWW-Form-Urlencoded\r\n"
      "Content-Length:  7 \r\n"
      "\r\n"
      "x=1&y=2";
  for (const THTTPParseResult& result : {ParseHTTPRequest(bytes), ParseByteByByte(bytes)}) {
    ASSERT_EQ(result.Status, THTTPParseStatus::Complete);
    const THTTPRequestInfo& request = result.Request;
    EXPECT_EQ(request.ContentLength, 7);
    EXPECT_EQ(request.FormParams, "x=1&y=2");
    // The body comes first, then CRLF, then the query; since the split is only at "&", the query
    // ends up inside the last body item.
    EXPECT_EQ(request.UnparsedParams, "x=1&y=2\r\nfile=a");
    EXPECT_EQ(request.Params, (std::vector<std::string>{"x=1", "y=2\r\nfile=a"}));
    EXPECT_EQ(request.ParamValue("Y"), "2\r\nfile=a");
    // Empty because "file=a" is not the start of an item; it follows "y=2\r\n" in the same item.
    EXPECT_EQ(request.ParamValue("file"), "");
  }
  // Another content type decodes the query alone.
  THTTPParseResult other = ParseHTTPRequest(
      "POST /mail?file=a HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n\r\nx=1");
  ASSERT_EQ(other.Status, THTTPParseStatus::Complete);
  // With any other content type only the query is split, yet UnparsedParams still joins the body
  // and the query.
  EXPECT_EQ(other.Request.Params, std::vector<std::string>{"file=a"});
  EXPECT_EQ(other.Request.UnparsedParams, "x=1\r\nfile=a");
}

TEST(HTTPRequestTest, BodyLengthRules) {
  // Exactly Content-Length bytes; what follows is never read.
  THTTPRequestParser exact;
  // The body is cut at exactly 3 bytes, so "GET /second" stays unread, and later Feed calls leave
  // the finished request alone.
  EXPECT_EQ(exact.Feed("POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcGET /second HTTP/1.1\r\n\r\n"),
            THTTPParseStatus::Complete);
  EXPECT_EQ(exact.Request().FormParams, "abc");
  EXPECT_EQ(exact.Feed("more"), THTTPParseStatus::Complete);

  // Content-Length 0: no body, complete as soon as the headers end.
  THTTPRequestParser empty;
  EXPECT_EQ(empty.Feed("POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n"), THTTPParseStatus::Complete);
  // A Content-Length of 0 still counts as present, unlike a missing or unreadable one.
  EXPECT_TRUE(empty.Request().HasContentLength());

  // A POST without Content-Length reads until the peer half-closes.
  THTTPRequestParser toEnd;
  // A length that is not a number counts as absent, which leaves ContentLength at -1 and makes the
  // POST read to the end.
  EXPECT_EQ(toEnd.Feed("POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\nx=1"), THTTPParseStatus::NeedMore);
  EXPECT_EQ(toEnd.Feed("&y=2"), THTTPParseStatus::NeedMore);
  EXPECT_EQ(toEnd.EndOfInput(), THTTPParseStatus::Complete);
  EXPECT_EQ(toEnd.Request().ContentLength, -1);
  EXPECT_EQ(toEnd.Request().FormParams, "x=1&y=2");

  // A GET without Content-Length has no body.
  THTTPRequestParser get;
  EXPECT_EQ(get.Feed("GET / HTTP/1.1\r\nHost: h\r\n\r\n"), THTTPParseStatus::Complete);
  EXPECT_EQ(get.Request().Host, "h");
}

// kHTTPMaxBodyBytes is 1048576, the 1048576 used in the headers here; 1048577 is one byte over it.
TEST(HTTPRequestTest, BodyOverOneMebibyteFails) {
  // Announced: refused before any of the body arrives.
  THTTPRequestParser announced;
  // The announced length alone is enough to fail, once the empty line after the headers arrives.
  EXPECT_EQ(announced.Feed("POST / HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n"), THTTPParseStatus::Failed);
  EXPECT_EQ(announced.ErrorText(), "Request body too large.");

  // Exactly the limit is taken.
  THTTPRequestParser limit;
  limit.Feed("POST / HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n");
  EXPECT_EQ(limit.Feed(std::string(kHTTPMaxBodyBytes, 'x')), THTTPParseStatus::Complete);

  // Read to the end: fails once the body passes the limit.
  THTTPRequestParser toEnd;
  toEnd.Feed("POST / HTTP/1.1\r\n\r\n");
  // Without a length the body is counted as it arrives: the limit itself still waits for more, and
  // one more byte fails.
  EXPECT_EQ(toEnd.Feed(std::string(kHTTPMaxBodyBytes, 'x')), THTTPParseStatus::NeedMore);
  EXPECT_EQ(toEnd.Feed("y"), THTTPParseStatus::Failed);
  EXPECT_EQ(toEnd.ErrorText(), "Request body too large.");
}

TEST(HTTPRequestTest, HeaderSectionIsCapped) {
  THTTPRequestParser parser;
  parser.Feed("GET / HTTP/1.1\r\n");
  // Each line is 10 + 1000 + 2 = 1012 bytes; the loop stops at the first status other than
  // NeedMore, and 2000 lines are only an upper bound for reaching the cap.
  std::string line = "X-Filler: " + std::string(1000, 'a') + "\r\n";
  THTTPParseStatus status = THTTPParseStatus::NeedMore;
  for (int i = 0; i < 2000 && status == THTTPParseStatus::NeedMore; ++i) status = parser.Feed(line);
  EXPECT_EQ(status, THTTPParseStatus::Failed);
  EXPECT_EQ(parser.ErrorText(), "Request header too large.");
}

TEST(HTTPRequestTest, BasicAuthorizationIsDecoded) {
  // "bob:se:cret" in Base64; the password keeps every ":" after the first.
  THTTPParseResult result =
      ParseHTTPRequest("GET / HTTP/1.1\r\nauthorization: basic Ym9iOnNlOmNyZXQ=\r\n\r\n");
  ASSERT_EQ(result.Status, THTTPParseStatus::Complete);
  // The Base64 text after a lower-case "basic" is decoded and split at its first ":".
  EXPECT_TRUE(result.Request.AuthExists);
  EXPECT_EQ(result.Request.AuthUsername, "bob");
  EXPECT_EQ(result.Request.AuthPassword, "se:cret");

  THTTPParseResult none = ParseHTTPRequest("GET / HTTP/1.1\r\n\r\n");
  EXPECT_FALSE(none.Request.AuthExists);
}

TEST(HTTPRequestTest, LineEndsAndHeaderLookup) {
  // LF alone ends a line; a CR that is not right before the LF stays.
  THTTPParseResult result = ParseHTTPRequest("GET /a HTTP/1.1\nHost: h\r\r\nX-A: 1\n\n");
  ASSERT_EQ(result.Status, THTTPParseStatus::Complete);
  // RawHeaders holds the header lines without their line ends and without the request line or the
  // empty last line.
  EXPECT_EQ(result.Request.RawHeaders, (std::vector<std::string>{"Host: h\r", "X-A: 1"}));
  EXPECT_EQ(result.Request.HeaderValue("x-a"), "1");
  EXPECT_EQ(result.Request.HeaderValue("Missing"), std::nullopt);
}

}  // namespace
}  // namespace mailwick
