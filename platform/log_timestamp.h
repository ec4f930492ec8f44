// Log time stamps use one fixed pair of formats, "YYYY-MM-DD" and
// "HH:MM:SS" in local time, for writing and for reading back alike.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace mailwick {

std::string FormatLogDate(std::time_t when);  // YYYY-MM-DD
std::string FormatLogTime(std::time_t when);  // HH:MM:SS
// "YYYY-MM-DD HH:MM:SS : ", the start of every log line.
std::string FormatLogTimestamp(std::time_t when);
// Local date and time texts back to a point in time; nullopt when either is
// not in its format or names no real date or time.
std::optional<std::time_t> ParseLogDateTime(std::string_view date, std::string_view time);

}  // namespace mailwick
