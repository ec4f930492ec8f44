// A numbered protocol reply ("250 Ok", "354 Start mail input ...") or an
// unnumbered one ("+OK NOOP" of POP3), as written by servers and as read
// back by clients.
#pragma once

#include <string>
#include <vector>

namespace mailwick {

struct TRFCReply {
  TRFCReply() = default;
  // One text line, or none when `text` is empty.
  explicit TRFCReply(int code, const std::string& text = {});

  // Sets the code and its three-character text together.
  void SetCode(int code);
  void SetReply(int code, const std::string& text);
  void Clear();

  // Worth writing: a number or at least one text line.
  bool Exists() const { return NumericCode > 0 || !Text.empty(); }

  // The bytes on the wire: "250-a" CR LF "250 b" CR LF for two lines, the
  // bare code for no text, the lines unchanged when there is no number.
  std::string FormattedReply() const;

  int NumericCode = 0;              // 0: the reply carries no number
  std::string TextCode;             // the code as read or set ("250", "+OK")
  std::vector<std::string> Text;
};

}  // namespace mailwick
