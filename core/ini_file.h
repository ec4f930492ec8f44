// The settings file's INI syntax: "[section]" lines, then "key=value" lines.
// Section and key names match without regard to case; a rewrite keeps every
// line it does not change, so hand-written sections and keys survive a save.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mailwick {

class TIniFile {
 public:
  TIniFile() = default;
  static TIniFile Parse(std::string_view text);
  // A missing file reads as an empty one; any other failure throws.
  static TIniFile Load(const std::string& path);

  std::optional<std::string> ReadValue(std::string_view section, std::string_view key) const;
  std::string ReadString(std::string_view section, std::string_view key, const std::string& fallback) const;
  // Decimal or "0x" hexadecimal; the fallback when missing or not a 32-bit number.
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t fallback) const;
  // Wider read for values that are range-checked by the caller.
  std::optional<int64_t> ReadInteger64(std::string_view section, std::string_view key) const;
  // Any integer other than 0 is true; anything that is no integer gives the fallback.
  bool ReadBool(std::string_view section, std::string_view key, bool fallback) const;
  // Every "key=value" line of the section, in file order, as written.
  std::vector<std::pair<std::string, std::string>> ReadSection(std::string_view section) const;

  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int64_t value);
  void WriteBool(std::string_view section, std::string_view key, bool value);
  void EraseSection(std::string_view section);

  std::string Text() const;  // CR LF line ends
  void Save(const std::string& path) const;

 private:
  std::vector<std::string> Lines;

  std::optional<size_t> FindSection(std::string_view section) const;
  size_t SectionEnd(size_t headerIndex) const;
};

}  // namespace mailwick
