// Dates in mail headers. Mailwick writes its own dates ("Date", "X-LAST-TRY")
// as "Tue, 8 Dec 2026 09:00:36 +0100": English names, local time and the
// local offset, "+0000" for a zero offset and never "GMT". It reads any
// RFC 5322 date, including the obsolete forms of RFC 822 (two-digit years,
// zone names such as "GMT", "EST" or military letters).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace mailwick {

using TMailTime = std::chrono::system_clock::time_point;

// `time` in the host's local time zone, in the format above.
std::string FormatMailDate(TMailTime time);

// The point in time a header date names (its zone offset applied), or
// nothing when the text holds no recognisable date. A missing or unknown
// zone counts as UTC, as RFC 5322 4.3 asks for "-0000".
std::optional<TMailTime> ParseMailDate(std::string_view text);

}  // namespace mailwick
