// The regenerating writer's header section (a message record with NoEncode
// false: mail fetched from an uplink). The received header lines are the
// starting point; the record's fields are set into them by the header-list
// rule (replace in place, append when new, delete when empty), then
// Mailwick's own "X-Library" line and the ExtraHeaders follow.
#pragma once

#include <string_view>

#include "message/header_list.h"
#include "message/mail_date.h"

namespace mailwick {

class TMessage;

inline constexpr std::string_view kLibraryHeader = "X-Library";
inline constexpr std::string_view kLibraryValue = "Mailwick 1.0";
inline constexpr const char* kInvalidUUEncoding = "Invalid Encoding. UU only allows Body and Attachments";

// `now` stamps "Date" while the record has none. Throws TMessageError with
// kInvalidUUEncoding for UU encoding on a message with text parts.
//
// Non-ASCII text is written as encoded words of the header character set
// (kHeaderCharSet). A field that still holds exactly what its received
// header line gives keeps that line as received: re-encoding decoded bytes
// under a character set they were not written in would garble every header
// that came in as, say, UTF-8.
THeaderList GenerateHeaders(const TMessage& message, TMailTime now);

// The value of "Content-Type" as generated: with a CharSet, the parameter
// charset="<CharSet>" alone when the type is empty, else appended after ";",
// CR LF and a TAB -- even when the type carries a charset already.
std::string GeneratedContentType(const TMessage& message);

}  // namespace mailwick
