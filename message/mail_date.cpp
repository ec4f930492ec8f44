/*
 * Writes and reads the dates of mail headers. FormatMailDate builds the text from the host's local
 * calendar fields and UTC offset. ParseMailDate first cuts the text into tokens, then assigns them
 * by shape and order: the first month word, the first time, a zone only after the time, the first
 * small number as day and the next number as year. It then checks the calendar date and the year
 * range and subtracts the zone offset to get a point in time in UTC.
 */
#include "message/mail_date.h"

#include <ctime>
#include <vector>

#include "core/text.h"

namespace mailwick {

namespace {

// Indexed by tm_wday (0 is Sunday) and by month minus one; MonthOf matches words against the month
// table.
constexpr const char* DayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* MonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A known zone name and its offset east of UTC in minutes, negative to the west: "EST" is -300.
struct TZoneName {
  const char* Name;
  int Minutes;
};
// RFC 822 zone names. Military letters other than "Z" had their signs
// reversed in RFC 822, so RFC 5322 4.3 says to read them as "-0000".
constexpr TZoneName ZoneNames[] = {
    {"UT", 0},         {"UTC", 0},        {"GMT", 0},        {"Z", 0},
    {"EST", -5 * 60},  {"EDT", -4 * 60},  {"CST", -6 * 60},  {"CDT", -5 * 60},
    {"MST", -7 * 60},  {"MDT", -6 * 60},  {"PST", -8 * 60},  {"PDT", -7 * 60},
};

// Parsed years outside this range are refused, whatever form they were written in.
constexpr int FirstYear = 1900;
constexpr int LastYear = 9999;

// Pads to at least two digits: 5 gives "05", 36 stays "36".
std::string TwoDigits(int value) {
  std::string text = std::to_string(value);
  return text.size() < 2 ? "0" + text : text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// At most four digits, so the value stays below 10000 and cannot overflow; empty text or any
// non-digit gives nothing.
std::optional<int> Digits(std::string_view text) {
  if (text.empty() || text.size() > 4) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Splits a date into words, numbers, times ("09:00:36") and signed zones,
// dropping comments in parentheses and punctuation such as "," or ".".
std::vector<std::string> Tokens(std::string_view text) {
  // Example: "Tue, 8 Dec 2026 09:00:36 +0100 (CET)" gives Tue, 8, Dec, 2026, 09:00:36 and +0100.
  std::vector<std::string> tokens;
  size_t i = 0;
  // Comments may nest; a stray ")" outside any comment is skipped without the depth going
  // negative.
  int commentDepth = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '(') {
      ++commentDepth;
      ++i;
    } else if (c == ')') {
      if (commentDepth > 0) --commentDepth;
      ++i;
    } else if (commentDepth > 0) {
      // Inside a comment a backslash also skips the next character, so an escaped ")" does not
      // close it.
      if (c == '\\') ++i;
      ++i;
    } else if (IsLetter(c)) {
      size_t start = i;
      while (i < text.size() && IsLetter(text[i])) ++i;
      tokens.emplace_back(text.substr(start, i - start));
    } else if (IsDigit(c) || ((c == '+' || c == '-') && i + 1 < text.size() && IsDigit(text[i + 1]))) {
      size_t start = i++;
      // A ":" stays in the token only before a digit, so "09:00:" ends as "09:00".
      while (i < text.size() && (IsDigit(text[i]) || (text[i] == ':' && i + 1 < text.size() && IsDigit(text[i + 1]))))
        ++i;
      tokens.emplace_back(text.substr(start, i - start));
    } else {
      ++i;
    }
  }
  return tokens;
}

// Matches on the first three letters, case-insensitively: "December" and "dec" both give 12;
// shorter words give nothing.
std::optional<int> MonthOf(std::string_view word) {
  if (word.size() < 3) return std::nullopt;
  for (int month = 0; month < 12; ++month)
    if (SameText(word.substr(0, 3), MonthNames[month])) return month + 1;
  return std::nullopt;
}

std::optional<int> ZoneOf(std::string_view word) {
  for (const TZoneName& zone : ZoneNames)
    if (SameText(word, zone.Name)) return zone.Minutes;
  // Any other single letter counts as UTC; longer unknown words give nothing.
  if (word.size() == 1) return 0;  // military letters
  return std::nullopt;
}

struct TClock {
  int Hour = 0, Minute = 0, Second = 0;
};

std::optional<TClock> ClockOf(std::string_view token) {
  std::vector<std::string> parts = SplitText(token, ':');
  // Two or three fields; "09:00" gets second 0. A field that is not one to four digits or is out
  // of range refuses the token.
  if (parts.size() < 2 || parts.size() > 3) return std::nullopt;
  TClock clock;
  auto hour = Digits(parts[0]), minute = Digits(parts[1]);
  auto second = parts.size() == 3 ? Digits(parts[2]) : std::optional<int>(0);
  if (!hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  clock.Hour = *hour;
  clock.Minute = *minute;
  clock.Second = *second == 60 ? 59 : *second;  // a leap second is kept within its minute
  return clock;
}

}  // namespace

// tm_gmtoff is in seconds east of UTC: -16200 becomes -270 minutes, written "-0430". The day of
// month is not padded.
std::string FormatMailDate(TMailTime time) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  localtime_r(&seconds, &local);
  long offset = local.tm_gmtoff / 60;
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  return std::string(DayNames[local.tm_wday]) + ", " + std::to_string(local.tm_mday) + " " +
         MonthNames[local.tm_mon] + " " + std::to_string(local.tm_year + 1900) + " " + TwoDigits(local.tm_hour) +
         ":" + TwoDigits(local.tm_min) + ":" + TwoDigits(local.tm_sec) + " " + sign +
         TwoDigits(static_cast<int>(offset / 60)) + TwoDigits(static_cast<int>(offset % 60));
}

std::optional<TMailTime> ParseMailDate(std::string_view text) {
  std::optional<int> month, day, year, zoneMinutes;
  std::optional<TClock> clock;
  // Each token is judged by its first character and shape; only the first value of each field is
  // kept and later ones of the same kind are skipped.
  for (const std::string& token : Tokens(text)) {
    if (IsLetter(token[0])) {
      if (!month && MonthOf(token)) {
        month = MonthOf(token);
      } else if (clock && !zoneMinutes) {
        // An unknown word leaves the zone unset, so a later zone word or offset can still set it.
        zoneMinutes = ZoneOf(token);  // a word after the time: its zone, when known
      }
      continue;  // day names and other words
    }
    if (token.find(':') != std::string::npos) {
      if (!clock) clock = ClockOf(token);
      // A time token that does not parse makes the whole date unreadable.
      if (!clock) return std::nullopt;
      continue;
    }
    if (token[0] == '+' || token[0] == '-') {
      // Only a sign and four digits after the time count as a zone: "+0100" gives 60, "-0430"
      // gives -270.
      if (clock && !zoneMinutes && token.size() == 5) {
        auto hours = Digits(token.substr(1, 2)), minutes = Digits(token.substr(3, 2));
        if (!hours || !minutes || *minutes > 59) return std::nullopt;
        int value = *hours * 60 + *minutes;
        zoneMinutes = token[0] == '-' ? -value : value;
      }
      continue;
    }
    auto number = Digits(token);
    if (!number) return std::nullopt;
    // In "Dec 26 99" the day is 26 and the year 1999; "49" gives 2049, "050" gives 1950.
    if (!day && token.size() <= 2 && *number >= 1 && *number <= 31) {
      day = number;
    } else if (!year) {
      // Obsolete years (RFC 5322 4.3): two digits below 50 are 20xx, the
      // other two- and three-digit years count from 1900.
      year = token.size() == 2 ? (*number < 50 ? 2000 + *number : 1900 + *number)
                               : (token.size() == 3 ? 1900 + *number : *number);
    }
  }
  // Month, day and year are required; a missing time means midnight and a missing zone UTC.
  if (!month || !day || !year || *year < FirstYear || *year > LastYear) return std::nullopt;
  std::chrono::year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                                   std::chrono::day{static_cast<unsigned>(*day)}};
  // ok() refuses days the month lacks, such as 30 Feb.
  if (!date.ok()) return std::nullopt;
  TClock time = clock.value_or(TClock{});
  // Subtracting the offset turns local time into UTC: 09:00:36 at +0100 gives 08:00:36.
  auto utc = std::chrono::sys_days{date} + std::chrono::hours{time.Hour} + std::chrono::minutes{time.Minute} +
             std::chrono::seconds{time.Second} - std::chrono::minutes{zoneMinutes.value_or(0)};
  // The clock counts nanoseconds in 64 bits (about the years 1678 to 2262):
  // a later date cannot be a point in time of ours, and converting it would
  // overflow.
  constexpr auto kClockRange = std::chrono::duration_cast<std::chrono::seconds>(TMailTime::duration::max());
  if (utc.time_since_epoch() > kClockRange || utc.time_since_epoch() < -kClockRange) return std::nullopt;
  return std::chrono::time_point_cast<TMailTime::duration>(utc);
}

}  // namespace mailwick
