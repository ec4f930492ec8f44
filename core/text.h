// Small text helpers shared by every subsystem. Strings are bytes; case
// rules touch only the ASCII letters, as the stored files and protocols expect.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mailwick {

std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
bool SameText(std::string_view a, std::string_view b);
bool StartsWithText(std::string_view text, std::string_view prefix);  // ignoring case
std::string Trim(std::string_view text);        // blanks and control characters, both ends
std::string TrimBlanks(std::string_view text);  // only ' ' and TAB, both ends

// Decimal, or hexadecimal with a leading "0x" / "$"; an optional sign; no
// blanks; std::nullopt when the text is no such number or does not fit.
std::optional<int64_t> ParseInteger(std::string_view text);
std::optional<int32_t> ParseInt32(std::string_view text);

// The pieces between separators, empty pieces kept.
std::vector<std::string> SplitText(std::string_view text, char separator);

// Message numbers are written with at least five digits: 00042.
std::string PadMessageNumber(int64_t number);

}  // namespace mailwick
