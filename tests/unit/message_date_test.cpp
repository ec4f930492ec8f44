/*
 * Tests the formatting and parsing of mail dates against exact UTC instants. Each test runs under
 * a fixed POSIX TZ setting, so the local offset is known. TTimeZone swaps the process time zone
 * for one scope, Utc builds the expected instants, and LocalClock shows an instant in the current
 * zone.
 */
#include "message/mail_date.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace mailwick {
namespace {

// Runs a test under a fixed time zone and restores the previous one.
class TTimeZone {
 public:
  // Records whether TZ was set at all, so the destructor can restore an unset TZ rather than an
  // empty value. tzset makes the C library reread the variable.
  explicit TTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) Previous = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~TTimeZone() {
    if (Previous)
      ::setenv("TZ", Previous->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  // Empty when TZ was unset on entry.
  std::optional<std::string> Previous;
};

// Counts days from the civil date, adds the clock time, then casts to the mail clock's duration,
// so no time zone takes part.
TMailTime Utc(int year, unsigned month, unsigned day, int hour, int minute, int second) {
  using namespace std::chrono;
  return time_point_cast<TMailTime::duration>(sys_days{std::chrono::year{year} / month / day} + hours{hour} +
                                               minutes{minute} + seconds{second});
}

// Renders the instant in the zone currently in TZ, which shows what the parser produced in local
// terms.
std::string LocalClock(TMailTime time) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

TEST(MessageDateTest, WritesEnglishNamesAndTheLocalOffset) {
  {
    // POSIX CET-1 means one hour east of UTC, so 08:00:36 UTC is written as 09:00:36 +0100.
    TTimeZone zone("CET-1");
    EXPECT_EQ(FormatMailDate(Utc(2026, 12, 8, 8, 0, 36)), "Tue, 8 Dec 2026 09:00:36 +0100");
  }
  {
    TTimeZone zone("UTC0");
    EXPECT_EQ(FormatMailDate(Utc(2026, 1, 4, 23, 5, 9)), "Sun, 4 Jan 2026 23:05:09 +0000");
  }
  {
    // NST+3:30 lies three and a half hours west of UTC, so 12:00 UTC becomes 08:30 with the offset
    // -0330.
    TTimeZone zone("NST+3:30");
    EXPECT_EQ(FormatMailDate(Utc(2025, 6, 30, 12, 0, 0)), "Mon, 30 Jun 2025 08:30:00 -0330");
  }
}

TEST(MessageDateTest, ZeroOffsetIsReadIntoLocalTime) {
  TTimeZone zone("CET-1");
  auto time = ParseMailDate("Tue, 8 Dec 2026 09:00:36 +0000");
  ASSERT_TRUE(time);
  // A +0000 date read under CET-1 shows one hour later on the local clock.
  EXPECT_EQ(LocalClock(*time), "2026-12-08 10:00:36");
  // What the writer writes, the reader reads back.
  EXPECT_EQ(ParseMailDate(FormatMailDate(*time)), time);
}

// The offset is subtracted to reach UTC, so 09:00 at -0530 is 14:30 UTC. Two-digit years 26 and 99
// map to 2026 and 1999, and named US zones apply their hours. A missing zone reads as UTC, and
// second 60 is clamped to 59. Impossible dates, hours or offset minutes, and any text that cannot
// be parsed, give no value.
TEST(MessageDateTest, ParsingTable) {
  struct Case {
    const char* text;
    std::optional<TMailTime> expected;
  } cases[] = {
      {"Tue, 8 Dec 2026 09:00:36 +0100", Utc(2026, 12, 8, 8, 0, 36)},
      {"8 Dec 2026 09:00:36 -0530", Utc(2026, 12, 8, 14, 30, 36)},
      {"Tue,  08 dec 2026 09:00 +0000 (UTC)", Utc(2026, 12, 8, 9, 0, 0)},
      {"Tue, 8 Dec 26 09:00:36 GMT", Utc(2026, 12, 8, 9, 0, 36)},
      {"Mon, 1 Feb 99 10:00:00 EST", Utc(1999, 2, 1, 15, 0, 0)},
      {"1 Feb 1999 10:00:00 PDT", Utc(1999, 2, 1, 17, 0, 0)},
      {"1 Feb 1999 10:00:00 UT", Utc(1999, 2, 1, 10, 0, 0)},
      {"1 Feb 1999 10:00:00 A", Utc(1999, 2, 1, 10, 0, 0)},
      {"1 Feb 1999 10:00:00", Utc(1999, 2, 1, 10, 0, 0)},
      {"Thu Feb  1 10:00:00 1999", Utc(1999, 2, 1, 10, 0, 0)},
      {"Sat, 31 Dec 2016 23:59:60 +0000", Utc(2016, 12, 31, 23, 59, 59)},
      {"", std::nullopt},
      {"yesterday", std::nullopt},
      {"31 Feb 2026 10:00:00 +0000", std::nullopt},
      {"8 Dec 2026 25:00:00 +0000", std::nullopt},
      {"8 Dec 2026 10:00:00 +0075", std::nullopt},
      {"8 Dec 123456 10:00:00 +0000", std::nullopt},
      {"8 Foo 2026 10:00:00 +0000", std::nullopt},
      {"(8 Dec 2026 10:00:00", std::nullopt},
      // The clock's range ends in April 2262; later years once overflowed it.
      {"1 Jan 2262 00:00:00 +0000", Utc(2262, 1, 1, 0, 0, 0)},
      {"1 Jan 2263 00:00:00 +0000", std::nullopt},
      {"Fri, 31 Dec 9999 23:59:59 -2359", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseMailDate(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace mailwick
