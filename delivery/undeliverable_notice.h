// The "Undeliverable mail" notice: while an outbound message keeps failing,
// its sender hears about it at most once in every three hours, in a plain
// text mail from the local postmaster put straight into the sender's inbound.
// The time of the last notice is kept in the outbound file itself, as its
// "X-LAST-TRY" header line; there is no other retry state.
#pragma once

#include <chrono>
#include <string>

#include "message/mail_date.h"

namespace mailwick {

class TSettings;
class TLogs;
class TMailStore;

// A notice is due once the message's own date (before the first notice) or
// the last notice (after it) lies more than this far in the past.
inline constexpr std::chrono::minutes kNoticeInterval{3 * 60};

// Called after a failed send of the outbound file `path`. When a notice is
// due, writes it as a new message into the inbound of the account that sent
// the message (its "From" address) and stamps the outbound file with `now`.
// Never throws: a failure goes to the "delivery" log as "Notify Error: ".
void NotifyUndeliverable(const std::string& path, const TSettings& settings, TLogs& logs, TMailStore& store,
                         TMailTime now);

}  // namespace mailwick
