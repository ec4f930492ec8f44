/*
 * Formats a time_t as local date text, time text or log-line prefix through localtime_r, and
 * parses date and time texts of that shape back to a time_t with mktime. FormatLogTimestamp keeps
 * one cached text per thread, keyed by the second it stands for, so calls within the same second
 * skip the conversion. Parsing checks the shape and digit fields first, then the ranges of each
 * field, and leaves impossible calendar days to mktime.
 */
#include "platform/log_timestamp.h"

#include <cstdio>

namespace mailwick {

namespace {

std::tm LocalTime(std::time_t when) {
  std::tm parts{};
  localtime_r(&when, &parts);
  return parts;
}

// Reads exactly `digits` decimal digits.
bool ReadDigits(std::string_view text, size_t at, size_t digits, int& value) {
  // A field running past the end fails before any byte is read, and any non-digit in it fails too,
  // so "2O24" is refused.
  if (at + digits > text.size()) return false;
  value = 0;
  for (size_t i = at; i < at + digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

std::string FormatLogDate(std::time_t when) {
  std::tm parts = LocalTime(when);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
  return text;
}

std::string FormatLogTime(std::time_t when) {
  std::tm parts = LocalTime(when);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

std::string FormatLogTimestamp(std::time_t when) {
  // A busy server logs many lines a second, and every local-time conversion
  // takes the C library's time-zone lock: one conversion per second and
  // thread is enough, as the text changes only with the second.
  thread_local std::time_t cachedWhen = -1;
  thread_local std::string cachedText;
  // The empty check forces the first conversion: a first call with when == -1 would otherwise
  // match the starting cachedWhen and return empty text.
  if (when != cachedWhen || cachedText.empty()) {
    std::tm parts = LocalTime(when);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d : ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    cachedText = text;
    cachedWhen = when;
  }
  return cachedText;
}

std::optional<std::time_t> ParseLogDateTime(std::string_view date, std::string_view time) {
  int year, month, day, hour, minute, second;
  if (date.size() != 10 || date[4] != '-' || date[7] != '-' || !ReadDigits(date, 0, 4, year) ||
      !ReadDigits(date, 5, 2, month) || !ReadDigits(date, 8, 2, day))
    return std::nullopt;
  if (time.size() != 8 || time[2] != ':' || time[5] != ':' || !ReadDigits(time, 0, 2, hour) ||
      !ReadDigits(time, 3, 2, minute) || !ReadDigits(time, 6, 2, second))
    return std::nullopt;
  // Every month allows day 31 here; mktime below catches days the month lacks.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  // -1 lets mktime decide whether daylight saving applies at that local time.
  parts.tm_isdst = -1;
  // mktime normalises an out-of-range day, so 2023-02-31 becomes 3 March; tm_mday is then 3, not
  // 31, and the text is refused.
  std::time_t when = std::mktime(&parts);
  if (when == -1 || parts.tm_mday != day) return std::nullopt;  // 31 February and the like
  return when;
}

}  // namespace mailwick
