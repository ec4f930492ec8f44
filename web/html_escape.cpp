/*
 * Two encoders used when building admin pages. HTMLEscape handles text in elements and quoted
 * attributes; QueryValueEncode handles values placed in a link's query.
 */
#include "web/html_escape.h"

namespace mailwick {

std::string HTMLEscape(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  // Each special character becomes its entity; every other byte, multi-byte UTF-8 included, is
  // copied as it is.
  for (char c : text) {
    switch (c) {
      case '&': result += "&amp;"; break;
      case '<': result += "&lt;"; break;
      case '>': result += "&gt;"; break;
      case '"': result += "&quot;"; break;
      case '\'': result += "&#39;"; break;
      default: result += c; break;
    }
  }
  return result;
}

std::string QueryValueEncode(std::string_view text) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Letters, digits and -._~@/: pass unchanged. Every other byte becomes %XX from its high and
    // low nibbles; for example, space gives %20 and byte 0xC3 gives %C3.
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '@' || c == '/' || c == ':';
    if (plain) {
      result += c;
    } else {
      result += '%';
      result += kHexDigits[byte >> 4];
      result += kHexDigits[byte & 0x0F];
    }
  }
  return result;
}

}  // namespace mailwick
