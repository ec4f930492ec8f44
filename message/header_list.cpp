/*
 * Stores and edits a header section as physical lines. Lookups match the name before a line's
 * colon, ignoring case, and treat the continuation lines after it as part of its value. SetValue
 * removes the old line with its continuations, then splits the new value at line breaks. It folds
 * each piece with FoldHeaderLine and inserts the result where the old line stood, or at the end.
 */
#include "message/header_list.h"

#include <algorithm>

#include "core/text.h"

namespace mailwick {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The name part of a header line: the text before its colon, without blanks
// before the colon ("Subject :" of the obsolete syntax).
std::optional<std::string_view> NameOf(std::string_view line) {
  // Continuation lines and lines without a colon have no name, so IndexOfName never matches them.
  if (IsContinuationLine(line)) return std::nullopt;
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view name = line.substr(0, colon);
  while (!name.empty() && IsBlank(name.back())) name.remove_suffix(1);
  return name;
}

// A break may fall only at a blank that has a word before it on its line,
// and never inside the header name and its separator.
size_t FirstBreakable(std::string_view line, size_t from) {
  // Skips the leading blanks and the first character after them, so a break never falls on a
  // continuation line's own leading blank.
  size_t i = from;
  while (i < line.size() && IsBlank(line[i])) ++i;
  return i + 1;
}

}  // namespace

bool IsContinuationLine(std::string_view line) { return !line.empty() && IsBlank(line[0]); }

std::vector<std::string> FoldHeaderLine(std::string_view line, size_t limit) {
  std::vector<std::string> lines;
  size_t colon = line.find(':');
  // The first break must come after the colon and the blank that follows it, so the name and its
  // separator stay on the first line.
  size_t minimum = colon == std::string_view::npos ? 0 : colon + 2;
  while (line.size() > limit) {
    size_t earliest = std::max(minimum, FirstBreakable(line, 0));
    size_t at = std::string_view::npos;
    // Searches back from the limit for a blank that follows a non-blank; the i > 0 test also keeps
    // the unsigned index from wrapping around.
    for (size_t i = std::min(limit, line.size() - 1); i >= earliest && i > 0; --i)
      if (IsBlank(line[i]) && !IsBlank(line[i - 1])) {
        at = i;
        break;
      }
    // With no break inside the limit, the first possible break past it is used, so a long word
    // stays whole on an over-long line.
    if (at == std::string_view::npos) {
      for (size_t i = std::max(earliest, limit + 1); i < line.size(); ++i)
        if (IsBlank(line[i]) && !IsBlank(line[i - 1])) {
          at = i;
          break;
        }
    }
    if (at == std::string_view::npos) break;
    // Nothing but blanks after the break would make an empty continuation.
    size_t rest = at;
    while (rest < line.size() && IsBlank(line[rest])) ++rest;
    if (rest == line.size()) break;
    // The blank at the break starts the next line and makes it a continuation; a 90-character line
    // broken at 70 gives a 70-character line and a 20-character one that begins with that blank.
    lines.emplace_back(line.substr(0, at));
    line.remove_prefix(at);
    // Past the first line the header name no longer matters; FirstBreakable alone protects the
    // leading blank.
    minimum = 0;
  }
  lines.emplace_back(line);
  return lines;
}

std::optional<size_t> THeaderList::IndexOfName(std::string_view name) const {
  for (size_t i = 0; i < Lines.size(); ++i) {
    auto lineName = NameOf(Lines[i]);
    if (lineName && SameText(*lineName, name)) return i;
  }
  return std::nullopt;
}

size_t THeaderList::ContinuationCount(size_t index) const {
  size_t count = 0;
  while (index + 1 + count < Lines.size() && IsContinuationLine(Lines[index + 1 + count])) ++count;
  return count;
}

std::string THeaderList::Value(std::string_view name) const {
  auto index = IndexOfName(name);
  if (!index) return "";
  // Takes everything after the first colon; continuation lines are appended with their leading
  // blanks as they are.
  std::string value = Lines[*index].substr(Lines[*index].find(':') + 1);
  for (size_t i = *index + 1; i < Lines.size() && IsContinuationLine(Lines[i]); ++i) value += Lines[i];
  return TrimBlanks(value);
}

void THeaderList::SetValue(std::string_view name, std::string_view value) {
  auto index = IndexOfName(name);
  size_t position = Lines.size();
  if (index) {
    position = *index;
    // Removes the line and its continuations but remembers where they were, so a replacement keeps
    // the header's place.
    Lines.erase(Lines.begin() + static_cast<std::ptrdiff_t>(position),
                Lines.begin() + static_cast<std::ptrdiff_t>(position + 1 + ContinuationCount(position)));
  }
  // A value that is blank only deletes the line and adds nothing.
  if (TrimBlanks(value).empty()) return;

  std::vector<std::string> folded;
  std::string physical = std::string(name) + ": ";
  bool first = true;
  auto finish = [&]() {
    if (!first && TrimBlanks(physical).empty()) return;  // an empty line would end the header section
    // A later piece that does not start with a blank gets one, so text after a line break can
    // never become a header line of its own: "a\r\nB: c" under name X gives "X: a" and " B: c".
    if (!first && !IsContinuationLine(physical)) physical.insert(physical.begin(), ' ');
    for (std::string& piece : FoldHeaderLine(physical)) folded.push_back(std::move(piece));
    first = false;
  };
  for (char c : value) {
    // Each CR or LF ends a piece; the empty piece between the CR and LF of a pair is dropped by
    // finish.
    if (c == '\r' || c == '\n') {
      finish();
      physical.clear();
    } else {
      physical += c;
    }
  }
  finish();
  Lines.insert(Lines.begin() + static_cast<std::ptrdiff_t>(position), folded.begin(), folded.end());
}

}  // namespace mailwick
