// The header section of a message as physical lines: "Name: value", with
// continuation lines that begin with a blank or TAB. Kept line by line so a
// message read and written verbatim keeps its headers byte for byte.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mailwick {

class THeaderList {
 public:
  // The longest line folding aims for (RFC 5322 2.1.1).
  static constexpr size_t FoldedLineLength = 78;

  // The value of the first line named `name` (case-insensitive), with its
  // continuation lines appended as they are (RFC 5322 unfolding), trimmed of
  // blanks at both ends; empty when there is no such line.
  std::string Value(std::string_view name) const;
  // Empty `value`: deletes the first line named `name` and its continuation
  // lines. Otherwise replaces that line (and its continuations) in place, or
  // appends one at the end, folded at blanks into lines of at most 78
  // characters where possible. Line breaks inside `value` start continuation
  // lines, so a value can never add a header line of its own.
  void SetValue(std::string_view name, std::string_view value);

  // Index of the first line named `name`, if any.
  std::optional<size_t> IndexOfName(std::string_view name) const;
  // The number of continuation lines that follow line `index`.
  size_t ContinuationCount(size_t index) const;

  void Add(std::string line) { Lines.push_back(std::move(line)); }
  void Insert(size_t index, std::string line) {
    Lines.insert(Lines.begin() + static_cast<std::ptrdiff_t>(index), std::move(line));
  }
  void Delete(size_t index) { Lines.erase(Lines.begin() + static_cast<std::ptrdiff_t>(index)); }
  void Clear() { Lines.clear(); }
  size_t Count() const { return Lines.size(); }
  bool Empty() const { return Lines.empty(); }
  const std::string& operator[](size_t index) const { return Lines[index]; }
  std::string& operator[](size_t index) { return Lines[index]; }
  auto begin() const { return Lines.begin(); }
  auto end() const { return Lines.end(); }
  const std::vector<std::string>& AsLines() const { return Lines; }

  bool operator==(const THeaderList&) const = default;

 private:
  std::vector<std::string> Lines;
};

// Whether a raw header line continues the line before it.
bool IsContinuationLine(std::string_view line);

// Splits "Name: value" into lines of at most `limit` characters at blanks or
// TABs, each continuation line starting with the blank or TAB it was broken
// at. A word longer than the limit stays whole.
std::vector<std::string> FoldHeaderLine(std::string_view line, size_t limit = THeaderList::FoldedLineLength);

}  // namespace mailwick
