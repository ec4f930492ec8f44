/*
 * Unit tests for number parsing and for the ASCII-only case, comparison, trim and padding helpers.
 */
#include "core/text.h"

#include <gtest/gtest.h>

namespace mailwick {
namespace {

TEST(TextTest, ParseIntegerAcceptsDecimalAndHexOnly) {
  struct Case {
    const char* text;
    std::optional<int64_t> expected;
  } cases[] = {
      {"300", 300}, {"-5", -5}, {"0x1F", 31}, {"0X10", 16}, {"$ff", 255}, {"", std::nullopt},
      {"12a", std::nullopt}, {"abc", std::nullopt}, {" 12", std::nullopt}, {"0x", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseInteger(c.text), c.expected) << c.text;
  // 2147483648 is one past the largest int32, so it is refused, while its negative is exactly
  // INT32_MIN and fits.
  EXPECT_EQ(ParseInt32("2147483648"), std::nullopt);
  EXPECT_EQ(ParseInt32("-2147483648"), INT32_MIN);
}

TEST(TextTest, CaseAndTrimRulesTouchOnlyAscii) {
  EXPECT_TRUE(SameText("Bob@Example.COM", "bob@example.com"));
  EXPECT_FALSE(SameText("bob", "bobby"));
  // Only ASCII letters change case; the byte above 0x7F passes through as it is.
  EXPECT_EQ(UpperCase("a\xe9z"), "A\xe9Z");
  EXPECT_EQ(Trim(" \t x y \r\n"), "x y");
  EXPECT_EQ(PadMessageNumber(42), "00042");
  EXPECT_EQ(PadMessageNumber(123456), "123456");
}

}  // namespace
}  // namespace mailwick
