// The three hand-kept refusal lists: sender addresses, sender domains and
// client IP addresses, one entry per line in plain files beside the program.
// Every check reads its file anew, so an edit by hand counts at once.
#pragma once

#include <array>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace mailwick {

inline constexpr std::string_view kEmailBlacklistFile = "blacklist_email.txt";
inline constexpr std::string_view kDomainBlacklistFile = "blacklist_domain.txt";
inline constexpr std::string_view kIPBlacklistFile = "blacklist_ip.txt";

// An entry matches a value when both, upper-cased (a to z only) and stripped of
// blanks and control characters at both ends, are equal. No patterns: a
// domain entry matches that one domain, not its sub-domains.
bool BlacklistEntryMatches(std::string_view entry, std::string_view value);

// The text after the first "@", or the whole address when it has none.
std::string_view DomainOfAddress(std::string_view address);

class TBlacklists {
 public:
  // `programFolder` ends with "/".
  explicit TBlacklists(std::string programFolder);

  // A missing file is an empty list; a file that exists but cannot be read
  // throws TFileError with the system's text.
  bool IsBlacklistedEmail(std::string_view address) const;
  bool IsBlacklistedDomain(std::string_view address) const;
  bool IsBlacklistedIP(std::string_view ip) const;

  // Appends the entry exactly as passed, drops completely empty lines and
  // writes the whole file anew; on failure (TFileError) the file is unchanged.
  void AddToEmailBlacklist(std::string_view address);
  void AddToDomainBlacklist(std::string_view domain);

  std::string ListPath(std::string_view fileName) const { return Folder + std::string(fileName); }

 private:
  enum class TList { Email, Domain, IP };

  struct TListFile {
    std::string Path;
    // Checks share it; an add, which rewrites the whole file, holds it alone,
    // so two adds never lose each other's entry.
    mutable std::shared_mutex Lock;
  };

  bool IsListed(TList list, std::string_view value) const;
  void Add(TList list, std::string_view entry);
  TListFile& FileOf(TList list) { return Files[static_cast<size_t>(list)]; }
  const TListFile& FileOf(TList list) const { return Files[static_cast<size_t>(list)]; }

  const std::string Folder;
  std::array<TListFile, 3> Files;
};

// The lines of a list file: split at LF, a CR before it dropped; the line end
// after the last line does not start another (empty) line.
std::vector<std::string> SplitListLines(const std::string& bytes);

}  // namespace mailwick
