// The request record of the HTTP engine and the pure text rules that fill
// it: URL decoding, the split of form parameters and their look-up by name,
// Basic credentials. Nothing here touches a socket, so the rules can be fed
// any bytes at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mailwick {

struct THTTPRequestInfo {
  std::string RawHTTPCommand;           // the request line as read
  std::string Command;                  // the method, upper-cased
  std::string Document;                 // decoded path of the request target
  std::string Version;                  // text after the last blank of the request line
  std::string RemoteIP;                 // filled in by the engine
  std::vector<std::string> RawHeaders;  // header lines as received
  std::string ContentType;
  int32_t ContentLength = -1;           // -1: absent or not a number
  std::string Host;
  std::string FormParams;               // the body
  std::string QueryParams;              // target text after the first "?"
  std::string UnparsedParams;           // body, then CR LF + query when both exist
  std::vector<std::string> Params;      // decoded "name=value" items, in order
  bool AuthExists = false;
  std::string AuthUsername;
  std::string AuthPassword;

  bool HasContentLength() const { return ContentLength >= 0; }
  // The text after the first "=" of the first item whose name matches
  // (ignoring case); "" when no item has that name.
  std::string ParamValue(std::string_view name) const;
  // The first value of a header (name ignoring case), if the header was sent.
  std::optional<std::string> HeaderValue(std::string_view name) const;
};

// "+" is a blank; "%" and two hexadecimal digits give that byte when it is
// 1..255; a "%" whose two following characters are no such number (or are
// missing) is dropped together with them; everything else is copied.
std::string URLDecode(std::string_view text);

// Items between "&" (empty items kept, an empty text gives none), each
// URL-decoded as a whole; name and value stay joined.
std::vector<std::string> DecodeParams(std::string_view text);


}  // namespace mailwick
