// What the store knows of one message folder between its own changes: the
// "*.msg" names in it, for the number choice, the renumbering check and the
// spam sweep, so that a store into a folder of 100 000 messages costs what a
// store into an empty one costs.
//
// The picture is trusted only while the folder's change stamp (inode, mtime
// and ctime to the nanosecond) is the one taken right after the store's last
// own change; any change from outside -- a file dropped in by hand, a
// delete, a rename -- moves the stamp, and the folder is listed anew. The
// kernel stamps a change after a stat with a fresh fine-grained time, so a
// change made outside is seen even within one clock tick, except one that
// falls between an own change and the stat right after it (microseconds,
// and only for writers outside the program: all of Mailwick's own go
// through the store under the folder's lock).
//
// Guarded by the folder's lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace mailwick {

struct TFolderStamp {
  bool Exists = false;
  uint64_t Device = 0;
  uint64_t Inode = 0;
  int64_t ModifiedNanoseconds = 0;
  int64_t ChangedNanoseconds = 0;
  bool operator==(const TFolderStamp&) const = default;
};
TFolderStamp StampFolder(const std::string& folder);

class TFolderContents {
 public:
  // Lists the folder anew unless the picture is still valid. A missing
  // folder is empty. Files listed again keep their checked mark when they
  // are still the same file (same inode).
  void Refresh(const std::string& folder);
  // Forgets the picture; the next Refresh lists the folder.
  void Invalidate() { Valid = false; }

  // After an own change, under the folder's lock: record it, then Settle.
  // `sender` is the address of the header "From" when the writer knows it.
  void Added(const std::string& name, uint64_t inode, std::optional<std::string> sender = std::nullopt);
  void Removed(const std::string& name);
  // The same file under a new name: it keeps its checked mark.
  void Renamed(const std::string& from, const std::string& to);
  // Takes the folder's stamp as the one that makes the picture valid.
  void Settle(const std::string& folder);

  // The highest number in use (files and sub-folders named "*.msg") plus 1;
  // throws TStoreError when a name is no number, as the listing-based choice does.
  int64_t NextNumber() const;
  // 00001.msg up to the file count, nothing else.
  bool Contiguous() const;
  // Message files in renumbering order: by number, then by name; names that
  // are no number last.
  std::vector<std::string> FileNames() const;
  size_t FileCount() const { return Files.size(); }

  // For the spam sweep: files not yet checked against the current lists.
  struct TUnchecked {
    std::string Name;
    std::optional<std::string> Sender;
  };
  std::vector<TUnchecked> Unchecked() const;
  void MarkChecked(const std::string& name);
  void MarkAllUnchecked();

 private:
  struct TKey {
    int64_t Number;  // INT64_MAX for a name that is no number
    std::string Name;
    auto operator<=>(const TKey&) const = default;
  };
  struct TEntry {
    uint64_t Inode = 0;
    bool Checked = false;
    std::optional<std::string> Sender;
  };
  static TKey KeyOf(const std::string& name);
  static bool Canonical(const TKey& key);

  void AddFile(const std::string& name, TEntry entry);
  void List(const std::string& folder);

  bool Valid = false;
  TFolderStamp Stamp;
  std::map<TKey, TEntry> Files;
  std::set<TKey> UncheckedKeys;
  std::map<std::string, int64_t> SubFolders;  // sub-folders named "*.msg": name -> number
  std::set<std::string> BadNames;            // names that are no number, files and sub-folders
  size_t NonCanonical = 0;                   // files whose name is not MessageFileName(number)
};

}  // namespace mailwick
