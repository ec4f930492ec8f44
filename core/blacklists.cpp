/*
 * Each check takes its list's lock shared, reads the file anew and compares every line with the
 * value. An add takes the lock alone, reads the lines again and writes them back with the new
 * entry. The three paths are fixed once, in the constructor.
 */
#include "core/blacklists.h"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <optional>

#include "core/text.h"
#include "platform/files.h"

namespace mailwick {

namespace {

// The file's lines, or nothing when the file does not exist.
std::optional<std::vector<std::string>> ReadListFile(const std::string& path) {
  struct stat info {};
  // Only a missing file counts as an empty list. Any other stat failure goes on to the read, so an
  // unreadable file is not passed over as empty.
  if (::stat(path.c_str(), &info) != 0 && errno == ENOENT) return std::nullopt;
  return SplitListLines(ReadWholeFile(path));
}

}  // namespace

bool BlacklistEntryMatches(std::string_view entry, std::string_view value) {
  return Trim(UpperCase(entry)) == Trim(UpperCase(value));
}

std::string_view DomainOfAddress(std::string_view address) {
  size_t at = address.find('@');
  // The first @ splits: "a@b@c" gives "b@c".
  return at == std::string_view::npos ? address : address.substr(at + 1);
}

std::vector<std::string> SplitListLines(const std::string& bytes) {
  std::vector<std::string> lines = SplitText(bytes, '\n');
  // The bytes "a\r\nb\r\n" split into "a\r", "b\r" and an empty last piece. Only that one piece is
  // dropped, so "a\n\n" keeps one empty line after "a".
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  for (std::string& line : lines)
    if (!line.empty() && line.back() == '\r') line.pop_back();
  return lines;
}

TBlacklists::TBlacklists(std::string programFolder) : Folder(std::move(programFolder)) {
  FileOf(TList::Email).Path = ListPath(kEmailBlacklistFile);
  FileOf(TList::Domain).Path = ListPath(kDomainBlacklistFile);
  FileOf(TList::IP).Path = ListPath(kIPBlacklistFile);
}

bool TBlacklists::IsListed(TList list, std::string_view value) const {
  const TListFile& file = FileOf(list);
  std::shared_lock guard(file.Lock);
  auto lines = ReadListFile(file.Path);
  if (!lines) return false;
  for (const std::string& line : *lines)
    if (BlacklistEntryMatches(line, value)) return true;
  return false;
}

void TBlacklists::Add(TList list, std::string_view entry) {
  TListFile& file = FileOf(list);
  std::unique_lock guard(file.Lock);
  // Every kept line is written back ending in CR LF, whatever it ended with before. The entry is
  // added even when it is already listed. An empty entry leaves an empty line, which the next add
  // drops.
  std::vector<std::string> lines = ReadListFile(file.Path).value_or(std::vector<std::string>{});
  std::string bytes;
  for (const std::string& line : lines)
    if (!line.empty()) bytes += line + "\r\n";
  bytes += std::string(entry) + "\r\n";
  WriteFileDurably(file.Path, bytes, TWriteMode::Replace);
}

bool TBlacklists::IsBlacklistedEmail(std::string_view address) const { return IsListed(TList::Email, address); }

bool TBlacklists::IsBlacklistedDomain(std::string_view address) const {
  return IsListed(TList::Domain, DomainOfAddress(address));
}

bool TBlacklists::IsBlacklistedIP(std::string_view ip) const { return IsListed(TList::IP, ip); }

void TBlacklists::AddToEmailBlacklist(std::string_view address) { Add(TList::Email, address); }

void TBlacklists::AddToDomainBlacklist(std::string_view domain) { Add(TList::Domain, domain); }

}  // namespace mailwick
