/*
 * Reads a request incrementally: Feed appends bytes to Buffer, and Advance walks the stages
 * request line, headers, then a counted body or a body read to end of input. Finish fills the
 * derived fields, and Fail ends the parse. Consumed marks how much of Buffer the stages have
 * taken, and Feed drops that prefix after each Advance, so between calls Buffer holds only untaken
 * bytes. Once Result leaves NeedMore, Feed and EndOfInput return it unchanged, which is why bytes
 * after a finished request are ignored.
 */
#include "web/http_request_parser.h"

#include <algorithm>

#include "core/text.h"
#include "message/codecs.h"

namespace mailwick {

namespace {

constexpr std::string_view kFormContentType = "application/x-www-form-urlencoded";

bool IsServedMethod(std::string_view command) { return command == "GET" || command == "POST" || command == "HEAD"; }

}  // namespace

THTTPParseStatus THTTPRequestParser::Feed(std::string_view bytes) {
  if (Result != THTTPParseStatus::NeedMore) return Result;
  Buffer.append(bytes);
  Advance();
  // Erasing once per call instead of once per line keeps offsets into Buffer valid while Advance
  // cuts lines, and it shifts the buffer only once.
  Buffer.erase(0, Consumed);
  Consumed = 0;
  return Result;
}

THTTPParseStatus THTTPRequestParser::EndOfInput() {
  if (Result != THTTPParseStatus::NeedMore) return Result;
  if (Stage == TStage::BodyToEnd)
    Finish();
  else
    Fail("Connection Closed Gracefully.");
  return Result;
}

void THTTPRequestParser::Advance() {
  std::string line;
  while (Result == THTTPParseStatus::NeedMore) {
    switch (Stage) {
      case TStage::RequestLine:
        if (!TakeLine(line)) return;
        AcceptRequestLine(line);
        break;
      case TStage::Headers:
        if (!TakeLine(line)) return;
        if (line.empty())
          BeginBody();
        else
          Info.RawHeaders.push_back(line);
        break;
      case TStage::Body: {
        // Takes no more than the body still wanted, so bytes beyond Content-Length stay behind.
        // For example, with 10 wanted, 4 already held and 20 buffered, 6 are taken.
        size_t take = std::min(BodyWanted - Info.FormParams.size(), Buffer.size() - Consumed);
        Info.FormParams.append(Buffer, Consumed, take);
        Consumed += take;
        if (Info.FormParams.size() < BodyWanted) return;
        Finish();
        break;
      }
      case TStage::BodyToEnd:
        // Without a length, the body runs to end of input. It is checked against the body limit
        // after each piece, and only EndOfInput completes it.
        Info.FormParams.append(Buffer, Consumed);
        Consumed = Buffer.size();
        if (Info.FormParams.size() > kHTTPMaxBodyBytes) Fail("Request body too large.");
        return;
      case TStage::Done:
        return;
    }
  }
}

// One LF-ended line; a CR right before the LF is dropped, any other CR kept.
bool THTTPRequestParser::TakeLine(std::string& line) {
  // The search resumes where the last unsuccessful one stopped, so a long line arriving in many
  // small pieces is not rescanned from its start each time.
  size_t end = Buffer.find('\n', Consumed + Searched);
  if (end == std::string::npos) {
    Searched = Buffer.size() - Consumed;
    // One byte of slack for the CR that may precede the LF still to come.
    if (Searched > kHTTPMaxLineLength + 1) Fail("Max line length exceeded.");
    return false;
  }
  line.assign(Buffer, Consumed, end - Consumed);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > kHTTPMaxLineLength) {
    Fail("Max line length exceeded.");
    return false;
  }
  if (Stage == TStage::Headers) {
    // The count includes the LF and any CR, so each header line adds its length plus one or two.
    HeaderBytes += end + 1 - Consumed;
    if (HeaderBytes > kHTTPMaxHeaderBytes) {
      Fail("Request header too large.");
      return false;
    }
  }
  Consumed = end + 1;
  Searched = 0;
  return true;
}

void THTTPRequestParser::AcceptRequestLine(const std::string& line) {
  Info.RawHTTPCommand = line;
  // The version is split off at the last blank and the method at the first, so a target containing
  // blanks stays whole: "GET /a b HTTP/1.1" gives the target "/a b".
  size_t lastBlank = line.rfind(' ');
  if (lastBlank == std::string::npos) {
    Fail("Error in parsing command.");
    return;
  }
  Info.Version = line.substr(lastBlank + 1);
  std::string_view rest = std::string_view(line).substr(0, lastBlank);
  size_t firstBlank = rest.find(' ');
  Info.Command = UpperCase(rest.substr(0, firstBlank));
  // A line with a single blank, such as "GET HTTP/1.1", leaves an empty target.
  Target = firstBlank == std::string_view::npos ? "" : std::string(rest.substr(firstBlank + 1));
  if (!IsServedMethod(Info.Command)) {
    Fail("Unsupported method.");
    return;
  }
  Stage = TStage::Headers;
}

void THTTPRequestParser::BeginBody() {
  Info.ContentType = Info.HeaderValue("Content-Type").value_or("");
  Info.Host = Info.HeaderValue("Host").value_or("");
  std::optional<std::string> length = Info.HeaderValue("Content-Length");
  std::optional<int32_t> value = length ? ParseInt32(*length) : std::nullopt;
  // A length that is absent, not a number or negative is stored as -1.
  Info.ContentLength = value && *value >= 0 ? *value : -1;

  if (Info.ContentLength > 0) {
    if (static_cast<size_t>(Info.ContentLength) > kHTTPMaxBodyBytes) {
      Fail("Request body too large.");
      return;
    }
    BodyWanted = static_cast<size_t>(Info.ContentLength);
    Stage = TStage::Body;
  } else if (Info.Command == "POST" && !Info.HasContentLength()) {
    Stage = TStage::BodyToEnd;
  } else {
    Finish();
  }
}

void THTTPRequestParser::Finish() {
  Info.UnparsedParams = Info.FormParams;

  size_t question = Target.find('?');
  std::string path = Target.substr(0, question);
  if (question != std::string::npos) Info.QueryParams = Target.substr(question + 1);
  if (!Info.QueryParams.empty())
    Info.UnparsedParams = Info.UnparsedParams.empty() ? Info.QueryParams
                                                      : Info.UnparsedParams + "\r\n" + Info.QueryParams;

  // For form content, parameters come from body and query together; any other content type gives
  // only the query's parameters.
  Info.Params = DecodeParams(LowerCase(Info.ContentType) == kFormContentType ? Info.UnparsedParams
                                                                             : Info.QueryParams);

  if (Target == "*") {
    Info.Document = "*";
  } else {
    // An absolute target (scheme "://" host path) names its host itself.
    size_t scheme = path.find("://");
    if (!path.starts_with('/') && scheme != std::string::npos) {
      size_t hostStart = scheme + 3;
      size_t slash = path.find('/', hostStart);
      if (Info.Host.empty()) Info.Host = path.substr(hostStart, slash - hostStart);
      path = slash == std::string::npos ? "/" : path.substr(slash);
    }
    Info.Document = URLDecode(path);
  }

  if (std::optional<std::string> authorization = Info.HeaderValue("Authorization")) {
    size_t blank = authorization->find(' ');
    // A value of just "Basic" passes with empty credentials; any other first word fails the whole
    // request.
    if (!SameText(std::string_view(*authorization).substr(0, blank), "Basic")) {
      Fail("Unsupported authorization scheme.");
      return;
    }
    std::string credentials =
        Base64Decode(blank == std::string::npos ? std::string_view() : std::string_view(*authorization).substr(blank));
    // Credentials without a colon give the whole decoded text as the user name and leave the
    // password empty.
    size_t colon = credentials.find(':');
    Info.AuthExists = true;
    Info.AuthUsername = credentials.substr(0, colon);
    if (colon != std::string::npos) Info.AuthPassword = credentials.substr(colon + 1);
  }

  Stage = TStage::Done;
  Result = THTTPParseStatus::Complete;
}

void THTTPRequestParser::Fail(std::string text) {
  Error = std::move(text);
  Stage = TStage::Done;
  Result = THTTPParseStatus::Failed;
}

THTTPParseResult ParseHTTPRequest(std::string_view bytes) {
  THTTPRequestParser parser;
  // A parse still waiting after all the bytes is treated as a closed peer, so the result is either
  // Complete or Failed, never NeedMore.
  if (parser.Feed(bytes) == THTTPParseStatus::NeedMore) parser.EndOfInput();
  return {parser.Status(), parser.ErrorText(), std::move(parser.Request())};
}

}  // namespace mailwick
