// The two header lines Mailwick writes into its own message files, always as
// the last header lines: "X-RCPT-TO: <recipient>" names the one recipient an
// outbound copy is for, "X-LAST-TRY: <date>" the time of the last
// undeliverable notice sent for it. They are found by a case-sensitive test of
// the line's beginning, and their value is the rest of the line after the name
// and ": ", as every Mailwick version has written and read them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "message/header_list.h"
#include "message/mail_date.h"

namespace mailwick {

inline constexpr std::string_view RcptToHeader = "X-RCPT-TO";
inline constexpr std::string_view LastTryHeader = "X-LAST-TRY";

// The value of the last "X-RCPT-TO" line (the one Mailwick appended, even
// when a sender put a line of that name into the message itself).
std::optional<std::string> FindRcptTo(const THeaderList& headers);
// Removes every "X-RCPT-TO" line, e.g. before a copy is sent on.
void RemoveRcptTo(THeaderList& headers);
// Marks a new outbound copy for `address`: lines of either name already in the
// headers came from the sender, not from Mailwick, and are removed first.
void SetRcptTo(THeaderList& headers, std::string_view address);

// The text and the time of the last "X-LAST-TRY" line.
std::optional<std::string> FindLastTry(const THeaderList& headers);
std::optional<TMailTime> LastTryTime(const THeaderList& headers);
void RemoveLastTry(THeaderList& headers);
// Replaces any "X-LAST-TRY" line by one for `time`, as the last header line.
void SetLastTry(THeaderList& headers, TMailTime time);

}  // namespace mailwick
