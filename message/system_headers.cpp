/*
 * Reads, removes and replaces Mailwick's own "X-RCPT-TO" and "X-LAST-TRY" lines in a THeaderList.
 * Lookups scan from the end, so the last line of a name wins. Each setter first removes every line
 * of its name and then appends one, which leaves a single line of that name, placed last.
 */
#include "message/system_headers.h"

#include <vector>

namespace mailwick {

namespace {

// Name and ": " together.
constexpr size_t RcptToValueStart = RcptToHeader.size() + 2;
constexpr size_t LastTryValueStart = LastTryHeader.size() + 2;

std::optional<std::string> FindLast(const THeaderList& headers, std::string_view name, size_t valueStart) {
  // Counts down from Count() - 1 to 0 without unsigned wrap-around. With 3 headers it visits 2, 1
  // and 0, and with none the body never runs.
  for (size_t i = headers.Count(); i-- > 0;) {
    const std::string& line = headers[i];
    // A line no longer than the name plus ": " yields an empty value rather than std::nullopt. For
    // example, "X-RCPT-TO:" is 10 characters against a value start of 11.
    if (line.starts_with(name)) return line.size() > valueStart ? line.substr(valueStart) : std::string();
  }
  return std::nullopt;
}

// Walks backwards so that Delete(i) only shifts lines already visited and none is skipped.
void RemoveAll(THeaderList& headers, std::string_view name) {
  for (size_t i = headers.Count(); i-- > 0;)
    if (headers[i].starts_with(name)) headers.Delete(i);
}

}  // namespace

std::optional<std::string> FindRcptTo(const THeaderList& headers) {
  return FindLast(headers, RcptToHeader, RcptToValueStart);
}

void RemoveRcptTo(THeaderList& headers) { RemoveAll(headers, RcptToHeader); }

void SetRcptTo(THeaderList& headers, std::string_view address) {
  RemoveAll(headers, RcptToHeader);
  RemoveAll(headers, LastTryHeader);
  headers.Add(std::string(RcptToHeader) + ": " + std::string(address));
}

std::optional<std::string> FindLastTry(const THeaderList& headers) {
  return FindLast(headers, LastTryHeader, LastTryValueStart);
}

std::optional<TMailTime> LastTryTime(const THeaderList& headers) {
  auto text = FindLastTry(headers);
  return text ? ParseMailDate(*text) : std::nullopt;
}

void RemoveLastTry(THeaderList& headers) { RemoveAll(headers, LastTryHeader); }

void SetLastTry(THeaderList& headers, TMailTime time) {
  RemoveAll(headers, LastTryHeader);
  headers.Add(std::string(LastTryHeader) + ": " + FormatMailDate(time));
}

}  // namespace mailwick
