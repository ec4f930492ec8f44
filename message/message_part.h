// One part of a message body found by the decoding reader (MIME parts and
// uuencoded / xxencoded attachments). Verbatim reading never makes any; the
// decoding reader fills them in.
#pragma once

#include <string>
#include <vector>

#include "message/header_list.h"

namespace mailwick {

enum class TMessagePartKind { Text, Attachment };

struct TMessagePart {
  TMessagePartKind Kind = TMessagePartKind::Text;
  std::string ContentType;
  std::string ContentTransfer;  // the part's Content-Transfer-Encoding
  std::string Boundary;         // the boundary line that opened the part
  THeaderList Headers;          // the part's own header lines
  std::vector<std::string> Body;  // text part: its decoded lines
  std::string FileName;           // attachment: its file name
  std::string ContentPath;        // attachment: the temporary file holding its bytes
};

}  // namespace mailwick
