// The status page's statistics: counts and sums of key texts in a log
// page's text, as the services write their lines (LogTimestamp(), which
// ends with " : ", then the event text). Byte comparison, case-sensitive.
#pragma once

#include <cstdint>
#include <string_view>

namespace mailwick {

// Hits of `key`; each search starts one past the previous hit, so hits may
// overlap.
int64_t CountOccurrences(std::string_view text, std::string_view key);

// For every hit of `key`, the word that stands directly before it (from
// the nearest blank before the hit) taken as a decimal number: the
// delivery log's "<count> messages sent".
int64_t SumNumbersBefore(std::string_view text, std::string_view key);

// For every hit of `key`, the word that follows it up to the next blank
// taken as a decimal number: the fetch log's ": Retrieved <count> for ...".
int64_t SumNumbersAfter(std::string_view text, std::string_view key);

// A word that is no plain decimal number adds nothing: log lines also carry
// texts from remote servers ("550 too many messages sent"), and one of them
// must not take the status page down.

}  // namespace mailwick
