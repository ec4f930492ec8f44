/*
 * Holds the text rules of the request record: name look-ups over the decoded parameters and the
 * raw header lines, URL decoding, and the split of a parameter text into items. Both look-ups scan
 * in order and return the first match, so a repeated name or header yields its earliest
 * occurrence.
 */
#include "web/http_request.h"

#include "core/text.h"

namespace mailwick {

namespace {

std::optional<int> HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

}  // namespace

std::string THTTPRequestInfo::ParamValue(std::string_view name) const {
  for (const std::string& item : Params) {
    size_t equals = item.find('=');
    // The name is compared with the part before the first "=", so looking up "a" in "a=b=c" gives
    // "b=c"; items with no "=" never match.
    if (equals != std::string::npos && SameText(std::string_view(item).substr(0, equals), name))
      return item.substr(equals + 1);
  }
  return "";
}

std::optional<std::string> THTTPRequestInfo::HeaderValue(std::string_view name) const {
  for (const std::string& line : RawHeaders) {
    size_t colon = line.find(':');
    // Blanks around both name and value are trimmed, so the line "Host :  x " matches "host" and
    // gives "x".
    if (colon != std::string::npos && SameText(Trim(std::string_view(line).substr(0, colon)), name))
      return Trim(std::string_view(line).substr(colon + 1));
  }
  return std::nullopt;
}

std::string URLDecode(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      result += ' ';
    } else if (c == '%') {
      // The two characters after "%" belong to the escape whether or not
      // they make a valid byte; a NUL is never produced.
      std::optional<int> high = i + 1 < text.size() ? HexDigit(text[i + 1]) : std::nullopt;
      std::optional<int> low = i + 2 < text.size() ? HexDigit(text[i + 2]) : std::nullopt;
      // Traced cases: "%41" gives "A", "%00" gives nothing, "%4G" gives nothing, and "%4" at the
      // end skips both characters and writes nothing.
      if (high && low && (*high * 16 + *low) != 0) result += static_cast<char>(*high * 16 + *low);
      i += 2;
    } else {
      result += c;
    }
  }
  return result;
}

std::vector<std::string> DecodeParams(std::string_view text) {
  std::vector<std::string> params;
  if (text.empty()) return params;
  for (const std::string& piece : SplitText(text, '&')) params.push_back(URLDecode(piece));
  return params;
}

}  // namespace mailwick
