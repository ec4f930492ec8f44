// One part of a message body found by the decoding reader: a MIME part, or a
// uuencoded / xxencoded attachment. Verbatim reading never makes any.
//
// A text part holds its decoded lines. An attachment holds its file name and
// its decoded bytes in a temporary file, which goes away with the last copy
// of the part (copies of a message share it). The file name is the sender's
// text: a name to show, never a path to write to.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "message/header_list.h"
#include "platform/temporary_file.h"

namespace mailwick {

enum class TMessagePartKind { Text, Attachment };

struct TMessagePart {
  TMessagePartKind Kind = TMessagePartKind::Text;
  std::string ContentType;
  std::string ContentTransfer;  // the part's Content-Transfer-Encoding ("uuencode" / "xxencode" for those)
  std::string Boundary;         // the boundary (without "--") whose line opened the part; empty otherwise
  THeaderList Headers;          // the part's own header lines
  std::vector<std::string> Body;  // text part: its decoded lines
  std::string FileName;           // attachment: quotes removed, encoded words decoded
  std::shared_ptr<const TTemporaryFile> Content;  // attachment: its decoded bytes

  bool IsText() const { return Kind == TMessagePartKind::Text; }
  bool IsAttachment() const { return Kind == TMessagePartKind::Attachment; }
  // The attachment's temporary file; empty for a text part.
  std::string ContentPath() const { return Content ? Content->Path() : std::string(); }
  // The attachment's decoded bytes (empty for a text part); throws TFileError.
  std::string ContentBytes() const { return Content ? Content->ReadAll() : std::string(); }
};

}  // namespace mailwick
