/*
 * Reads and edits INI text as a list of raw lines, so any line it does not touch is written back
 * unchanged. Parse and Load fill the lines. Readers and writers take the first header that matches
 * without regard to case and scan up to the next header. Text and Save join the lines again, each
 * ending in CR LF.
 */
#include "core/ini_file.h"

#include "core/text.h"
#include "platform/file_error.h"
#include "platform/files.h"

namespace mailwick {

namespace {

// "[ Main ]" gives "Main"; after trimming, the brackets must be the first and last characters.
std::optional<std::string> SectionName(const std::string& line) {
  std::string trimmed = Trim(line);
  if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']')
    return Trim(std::string_view(trimmed).substr(1, trimmed.size() - 2));
  return std::nullopt;
}

// Splits "key=value" into trimmed key and value; nullopt for other lines.
std::optional<std::pair<std::string, std::string>> KeyValue(const std::string& line) {
  size_t equals = line.find('=');
  if (equals == std::string::npos) return std::nullopt;
  std::string key = Trim(std::string_view(line).substr(0, equals));
  // A key starting with ';' marks a comment and one starting with '[' marks a header, so neither
  // line reads as a pair.
  if (key.empty() || key[0] == ';' || key[0] == '[') return std::nullopt;
  return std::make_pair(key, Trim(std::string_view(line).substr(equals + 1)));
}

}  // namespace

TIniFile TIniFile::Parse(std::string_view text) {
  TIniFile file;
  for (std::string& line : SplitText(text, '\n')) {
    // Accepts both LF and CR LF files by dropping the CR left before each split point.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    file.Lines.push_back(std::move(line));
  }
  while (!file.Lines.empty() && file.Lines.back().empty()) file.Lines.pop_back();
  return file;
}

TIniFile TIniFile::Load(const std::string& path) {
  // Only a path that is neither a file nor a folder reads as empty; a folder at the path goes on
  // to ReadWholeFile.
  if (!FileExists(path) && !FolderExists(path)) return TIniFile();
  return Parse(ReadWholeFile(path));
}

std::optional<size_t> TIniFile::FindSection(std::string_view section) const {
  for (size_t i = 0; i < Lines.size(); ++i) {
    auto name = SectionName(Lines[i]);
    if (name && SameText(*name, section)) return i;
  }
  return std::nullopt;
}

// The end is the next header or the end of all lines, so blank lines before the next header belong
// to this section.
size_t TIniFile::SectionEnd(size_t headerIndex) const {
  size_t i = headerIndex + 1;
  while (i < Lines.size() && !SectionName(Lines[i])) ++i;
  return i;
}

// Only the first matching section, and within it the first matching key, is read; a later
// duplicate is never seen.
std::optional<std::string> TIniFile::ReadValue(std::string_view section, std::string_view key) const {
  auto header = FindSection(section);
  if (!header) return std::nullopt;
  for (size_t i = *header + 1, end = SectionEnd(*header); i < end; ++i) {
    auto pair = KeyValue(Lines[i]);
    if (pair && SameText(pair->first, key)) return pair->second;
  }
  return std::nullopt;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key, const std::string& fallback) const {
  auto value = ReadValue(section, key);
  return value ? *value : fallback;
}

std::optional<int64_t> TIniFile::ReadInteger64(std::string_view section, std::string_view key) const {
  auto value = ReadValue(section, key);
  if (!value) return std::nullopt;
  return ParseInteger(*value);
}

int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key, int32_t fallback) const {
  auto value = ReadValue(section, key);
  if (!value) return fallback;
  auto number = ParseInt32(*value);
  return number ? *number : fallback;
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool fallback) const {
  auto value = ReadValue(section, key);
  if (!value) return fallback;
  // "2" reads as true and "0" as false, while "yes" is no integer and gives the fallback.
  auto number = ParseInt32(*value);
  return number ? *number != 0 : fallback;
}

std::vector<std::pair<std::string, std::string>> TIniFile::ReadSection(std::string_view section) const {
  std::vector<std::pair<std::string, std::string>> pairs;
  auto header = FindSection(section);
  if (!header) return pairs;
  // Comment lines and lines without '=' are skipped; keys keep the case they were written in.
  for (size_t i = *header + 1, end = SectionEnd(*header); i < end; ++i)
    if (auto pair = KeyValue(Lines[i])) pairs.push_back(std::move(*pair));
  return pairs;
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  std::string line = std::string(key) + "=" + std::string(value);
  auto header = FindSection(section);
  if (!header) {
    // A blank line goes before the new section only when the file already has lines, so a new file
    // starts with its header.
    if (!Lines.empty()) Lines.emplace_back();
    std::string header = "[";  // built in steps: GCC 12 -O3 misreads "[" + string as an overlapping copy
    header.append(section).append("]");
    Lines.push_back(std::move(header));
    Lines.push_back(std::move(line));
    return;
  }
  size_t end = SectionEnd(*header);
  // An existing key is rewritten where it stands, and its written spelling is replaced by the
  // caller's key.
  for (size_t i = *header + 1; i < end; ++i) {
    auto pair = KeyValue(Lines[i]);
    if (pair && SameText(pair->first, key)) {
      Lines[i] = std::move(line);
      return;
    }
  }
  // Append after the section's last non-empty line, so a blank line that
  // separates it from the next section stays where it is.
  size_t insertAt = end;
  while (insertAt > *header + 1 && Trim(Lines[insertAt - 1]).empty()) --insertAt;
  Lines.insert(Lines.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(line));
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, int64_t value) {
  WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void TIniFile::EraseSection(std::string_view section) {
  // Searches again after each erase, so every section of that name goes, not only the first, along
  // with the blank lines before the next header.
  while (auto header = FindSection(section)) {
    size_t end = SectionEnd(*header);
    Lines.erase(Lines.begin() + static_cast<std::ptrdiff_t>(*header), Lines.begin() + static_cast<std::ptrdiff_t>(end));
  }
}

std::string TIniFile::Text() const {
  std::string text;
  // Every line, the last one included, ends in CR LF.
  for (const std::string& line : Lines) text += line + "\r\n";
  return text;
}

// Replaces the whole file with the joined text.
void TIniFile::Save(const std::string& path) const { WriteFileDurably(path, Text(), TWriteMode::Replace); }

}  // namespace mailwick
