/*
 * Counts and sums key hits in a log page's text for the status page. Each function scans with
 * string_view::find and reads the neighbouring word through one strict decimal parser.
 */
#include "web/admin_log_statistics.h"

#include <charconv>
#include <optional>

namespace mailwick {

namespace {

std::optional<int64_t> DecimalNumber(std::string_view word) {
  if (word.empty()) return std::nullopt;
  int64_t value = 0;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value, 10);
  // from_chars reads a leading '-', which value < 0 refuses; a partial read such as "12a", or an
  // overflow, also gives nothing.
  if (error != std::errc() || end != word.data() + word.size() || value < 0) return std::nullopt;
  return value;
}

}  // namespace

int64_t CountOccurrences(std::string_view text, std::string_view key) {
  if (key.empty()) return 0;
  int64_t count = 0;
  for (size_t hit = text.find(key); hit != std::string_view::npos; hit = text.find(key, hit + 1)) ++count;
  return count;
}

int64_t SumNumbersBefore(std::string_view text, std::string_view key) {
  if (key.empty()) return 0;
  int64_t sum = 0;
  for (size_t hit = text.find(key); hit != std::string_view::npos; hit = text.find(key, hit + 1)) {
    // The key must start with the blank that follows the number. In "9 : 3 messages sent" with key
    // " messages sent", the hit is at 5, the blank before it is at 3, and the word is "3".
    size_t blank = hit == 0 ? std::string_view::npos : text.rfind(' ', hit - 1);
    size_t begin = blank == std::string_view::npos ? 0 : blank + 1;
    if (auto number = DecimalNumber(text.substr(begin, hit - begin))) sum += *number;
  }
  return sum;
}

int64_t SumNumbersAfter(std::string_view text, std::string_view key) {
  if (key.empty()) return 0;
  int64_t sum = 0;
  size_t from = 0;
  for (size_t hit = text.find(key, from); hit != std::string_view::npos; hit = text.find(key, from)) {
    size_t begin = hit + key.size();
    size_t blank = text.find(' ', begin);
    size_t end = blank == std::string_view::npos ? text.size() : blank;
    if (auto number = DecimalNumber(text.substr(begin, end - begin))) sum += *number;
    // Resumes after the blank that ends the number, so these hits never overlap.
    from = blank == std::string_view::npos ? text.size() : blank + 1;
  }
  return sum;
}

}  // namespace mailwick
