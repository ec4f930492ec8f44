/*
 * Builds protocol replies and renders them as CRLF-terminated wire lines.
 */
#include "net/rfc_reply.h"

namespace mailwick {

TRFCReply::TRFCReply(int code, const std::string& text) { SetReply(code, text); }

void TRFCReply::SetCode(int code) {
  NumericCode = code;
  // A code of 0 or less clears TextCode, so NumericCode and TextCode never disagree after SetCode.
  TextCode = code > 0 ? std::to_string(code) : std::string();
}

void TRFCReply::SetReply(int code, const std::string& text) {
  SetCode(code);
  Text.clear();
  if (!text.empty()) Text.push_back(text);
}

void TRFCReply::Clear() {
  SetCode(0);
  Text.clear();
}

std::string TRFCReply::FormattedReply() const {
  std::string result;
  if (NumericCode > 0) {
    std::string code = std::to_string(NumericCode);
    if (Text.empty()) return code + "\r\n";
    // For three lines with code 250 this gives "250-", "250-" and then "250 ".
    for (size_t i = 0; i < Text.size(); ++i)
      result += code + (i + 1 < Text.size() ? "-" : " ") + Text[i] + "\r\n";
    return result;
  }
  for (const std::string& line : Text) result += line + "\r\n";
  return result;
}

}  // namespace mailwick
