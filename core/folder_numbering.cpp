/*
 * Keeps an in-memory picture of one folder's "*.msg" entries, so that choosing a number, checking
 * the numbering and running the spam sweep need no new listing each time. List fills the picture
 * from the directory. The store's own changes update it through Added, Removed and Renamed, each
 * followed by Settle. Refresh lists again only when the folder's stamp differs from the one last
 * taken. Files are keyed by number, then by name, so walking the map gives renumbering order and
 * puts names that are no number last. AddFile and Removed keep UncheckedKeys, BadNames and
 * NonCanonical in step with Files.
 */
#include "core/folder_numbering.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include "core/mail_store.h"

namespace mailwick {

namespace {

// Number given to a name that MessageNumberOf rejects; as the largest int64_t, it sorts such keys
// after every numbered one.
constexpr int64_t kNoNumber = std::numeric_limits<int64_t>::max();

// Joins seconds and nanoseconds into one count so stamps compare exactly; 2 s and 500 ns give
// 2000000500.
int64_t Nanoseconds(const timespec& time) { return static_cast<int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec; }

bool IsMessageName(const char* name) {
  std::string_view text(name);
  return text.size() >= kMessageExtension.size() && text.ends_with(kMessageExtension);
}

}  // namespace

// A folder that cannot be stat-ed gives the default stamp with Exists false, so a missing folder
// keeps matching a stamp taken while it was missing.
TFolderStamp StampFolder(const std::string& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return {};
  return {true, static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino), Nanoseconds(info.st_mtim),
          Nanoseconds(info.st_ctim)};
}

// "00012.msg" gives number 12; "abc.msg" makes MessageNumberOf throw and is kept under kNoNumber,
// so it still shows in the picture.
TFolderContents::TKey TFolderContents::KeyOf(const std::string& name) {
  try {
    return {MessageNumberOf(name), name};
  } catch (const TStoreError&) {
    return {kNoNumber, name};
  }
}

// True only when writing the number back out gives the same name, so a name such as "012.msg" or
// one with no number counts against Contiguous.
bool TFolderContents::Canonical(const TKey& key) {
  return key.Number != kNoNumber && key.Name == MessageFileName(key.Number);
}

void TFolderContents::Refresh(const std::string& folder) {
  if (Valid && StampFolder(folder) == Stamp) return;
  List(folder);
}

// Old entries are swapped out rather than cleared, so a file whose inode is unchanged keeps its
// checked mark and sender.
void TFolderContents::List(const std::string& folder) {
  std::map<TKey, TEntry> previous;
  previous.swap(Files);
  UncheckedKeys.clear();
  SubFolders.clear();
  BadNames.clear();
  NonCanonical = 0;
  // The stamp first: a change made while listing moves it, and the next
  // Refresh lists again.
  Stamp = StampFolder(folder);
  Valid = true;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (dirent* item = ::readdir(dir)) {
    if (!IsMessageName(item->d_name)) continue;
    const std::string name = item->d_name;
    bool isFolder = item->d_type == DT_DIR;
    uint64_t inode = item->d_ino;
    // Where readdir gives no usable type (unknown, or a symbolic link), fstatat follows the name
    // to learn whether it is a folder and which inode it has.
    if (item->d_type != DT_DIR && item->d_type != DT_REG) {
      struct stat info {};
      if (::fstatat(::dirfd(dir), item->d_name, &info, 0) != 0) continue;  // vanished, or a dangling link
      isFolder = S_ISDIR(info.st_mode);
      inode = static_cast<uint64_t>(info.st_ino);
    }
    const TKey key = KeyOf(name);
    if (key.Number == kNoNumber) BadNames.insert(name);
    if (isFolder) {
      // Sub-folders stay out of Files, but their numbers still count for NextNumber.
      SubFolders[name] = key.Number;
      continue;
    }
    TEntry entry{inode, false, std::nullopt};
    if (auto known = previous.find(key); known != previous.end() && known->second.Inode == inode)
      entry = std::move(known->second);
    AddFile(name, std::move(entry));
  }
  ::closedir(dir);
}

void TFolderContents::AddFile(const std::string& name, TEntry entry) {
  const TKey key = KeyOf(name);
  if (!entry.Checked) UncheckedKeys.insert(key);
  if (!Canonical(key)) ++NonCanonical;
  if (key.Number == kNoNumber) BadNames.insert(name);
  Files[key] = std::move(entry);
}

void TFolderContents::Added(const std::string& name, uint64_t inode, std::optional<std::string> sender) {
  // Dropping any older entry under the name first keeps UncheckedKeys and NonCanonical from
  // counting it twice.
  Removed(name);
  AddFile(name, TEntry{inode, false, std::move(sender)});
}

void TFolderContents::Removed(const std::string& name) {
  const TKey key = KeyOf(name);
  if (Files.erase(key) == 0) return;
  UncheckedKeys.erase(key);
  if (!Canonical(key)) --NonCanonical;
  // BadNames serves files and sub-folders alike, so the name stays while a sub-folder still bears
  // it.
  if (key.Number == kNoNumber && !SubFolders.contains(name)) BadNames.erase(name);
}

// The entry is moved out before Removed erases its slot. Removed(to) clears any entry already
// under the target name, and AddFile files the moved entry under the new key with its checked
// mark.
void TFolderContents::Renamed(const std::string& from, const std::string& to) {
  auto found = Files.find(KeyOf(from));
  if (found == Files.end()) return;
  TEntry entry = std::move(found->second);
  Removed(from);
  Removed(to);
  AddFile(to, std::move(entry));
}

void TFolderContents::Settle(const std::string& folder) { Stamp = StampFolder(folder); }

int64_t TFolderContents::NextNumber() const {
  // The same failure as a listing that meets the name.
  if (!BadNames.empty()) MessageNumberOf(*BadNames.begin());
  // Reached only when no bad name exists, so the last key holds the highest real number; files 1,
  // 2 and 5 plus a sub-folder "00009.msg" give 10.
  int64_t highest = Files.empty() ? 0 : Files.rbegin()->first.Number;
  for (const auto& [name, number] : SubFolders) highest = std::max(highest, number);
  return highest + 1;
}

bool TFolderContents::Contiguous() const {
  if (NonCanonical != 0) return false;
  if (Files.empty()) return true;
  // With canonical names each number has one key, so the numbers are distinct; n distinct numbers
  // from 1 to n can only be 1..n, such as 1, 2, 3 for three files.
  return Files.begin()->first.Number == 1 && Files.rbegin()->first.Number == static_cast<int64_t>(Files.size());
}

std::vector<std::string> TFolderContents::FileNames() const {
  std::vector<std::string> names;
  names.reserve(Files.size());
  for (const auto& [key, entry] : Files) names.push_back(key.Name);
  return names;
}

std::vector<TFolderContents::TUnchecked> TFolderContents::Unchecked() const {
  std::vector<TUnchecked> result;
  result.reserve(UncheckedKeys.size());
  // at() relies on every key in UncheckedKeys also being in Files, which AddFile and Removed keep
  // true.
  for (const TKey& key : UncheckedKeys) result.push_back({key.Name, Files.at(key).Sender});
  return result;
}

void TFolderContents::MarkChecked(const std::string& name) {
  const TKey key = KeyOf(name);
  if (auto found = Files.find(key); found != Files.end()) {
    found->second.Checked = true;
    UncheckedKeys.erase(key);
  }
}

// Puts every file back in the sweep's queue, whatever its earlier result.
void TFolderContents::MarkAllUnchecked() {
  for (auto& [key, entry] : Files) {
    entry.Checked = false;
    UncheckedKeys.insert(key);
  }
}

}  // namespace mailwick
