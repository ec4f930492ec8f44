// The decoding body reader: splits a message body into MIME parts and
// uuencoded / xxencoded attachments (the admin site's message view). Lines
// that belong to no part (a preamble, an epilogue, plain text around an
// uuencoded file) go to the message's Body.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace mailwick {

class TMessage;

inline constexpr const char* kUnknownPartType = "Unknown Message Part Type.";

// The next body line with SMTP transparency already undone, or nothing once
// the "." line has been read.
using TBodyLineSource = std::function<std::optional<std::string>()>;

// Reads the body after the header fields have been parsed (the message's own
// boundary, if any, is on its boundary stack) and fills Body and
// MessageParts. Failures: TMessageError ("Unknown Message Part Type."), the
// source's own, TFileError when an attachment's temporary file cannot be
// written.
void ReadDecodedBody(TMessage& message, const TBodyLineSource& nextLine);

}  // namespace mailwick
