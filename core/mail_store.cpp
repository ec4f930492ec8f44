#include "core/mail_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>

#include "core/text.h"
#include "platform/files.h"

namespace mailwick {

namespace {

// Beyond this many taken names in a row something else keeps writing into the
// folder; the store gives up rather than loop.
constexpr int kMaxNameAttempts = 1000;

std::string WithoutTrailingSeparator(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

TFolderListing ListingOf(const TMessageFolderSnapshot& snapshot) {
  return {snapshot.Count, snapshot.Bytes, snapshot.Listing};
}

bool NameTaken(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

std::string MessageNumberText(std::string_view fileName) {
  size_t start = fileName.find_first_not_of('0');
  if (start == std::string_view::npos) return "";
  std::string_view rest = fileName.substr(start);
  return std::string(rest.substr(0, rest.find('.')));
}

int64_t MessageNumberOf(std::string_view fileName) {
  const std::string text = MessageNumberText(fileName);
  if (text.empty()) return 0;
  int64_t number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size() || number < 0)
    throw TStoreError("'" + text + "' is not a valid integer value");
  return number;
}

std::string MessageFileName(int64_t number) { return PadMessageNumber(number) + std::string(kMessageExtension); }

TFolderListing ListMessageFolder(const std::string& folder) { return ListingOf(*ListMessageFiles(folder)); }

TMailStore::TMailStore(std::string programFolder, const TSettings& settings, TLogs& logs,
                       const TBlacklists& blacklists)
    : Folder(std::move(programFolder)), Settings(settings), Logs(logs), Blacklists(blacklists) {}

std::string TMailStore::InboundFolder(std::string_view address) const {
  return Folder + std::string(address) + "/inbound";
}

std::string TMailStore::OutboundFolder(std::string_view address) const {
  return Folder + std::string(address) + "/outbound";
}

std::string TMailStore::RelayFolder() const { return Folder + "relay"; }

std::string TMailStore::SpamFolder() const { return Folder + "spam"; }

TMailStore::TFolderLock TMailStore::LockFolder(const std::string& folder) {
  std::recursive_mutex* lock = nullptr;
  {
    std::lock_guard guard(RegistryLock);
    auto& slot = FolderLocks[WithoutTrailingSeparator(folder)];
    if (!slot) slot = std::make_unique<std::recursive_mutex>();
    lock = slot.get();
  }
  return TFolderLock(*lock);
}

std::shared_ptr<const TMessageFolderSnapshot> TMailStore::InboundSnapshot(const TClientRec& client) {
  const std::string folder = InboundFolder(client.address);
  TFolderLock guard = LockFolder(folder);  // a renumbering never shows a message twice
  return Listings.Snapshot(folder);
}

TFolderListing TMailStore::ListInbound(const TClientRec& client) { return ListingOf(*InboundSnapshot(client)); }

TFolderListing TMailStore::ListOutbound(const TClientRec& client) {
  const std::string folder = OutboundFolder(client.address);
  TFolderLock guard = LockFolder(folder);
  return ListingOf(*Listings.Snapshot(folder));
}

TFolderListing TMailStore::ListRelay() {
  const std::string folder = RelayFolder();
  TFolderLock guard = LockFolder(folder);
  return ListingOf(*Listings.Snapshot(folder));
}

int64_t TMailStore::NextMessageNumber(const std::string& folder) const {
  // The highest number in use, not the last name: past 99999 the names no
  // longer sort in number order.
  int64_t highest = 0;
  for (const TFolderEntry& entry : ListFolder(folder, std::string(kMessageExtension)))
    highest = std::max(highest, MessageNumberOf(entry.Name));
  return highest + 1;
}

std::string TMailStore::NextMessageFileName(const std::string& folder) {
  const std::string base = WithoutTrailingSeparator(folder);
  TFolderLock guard = LockFolder(base);
  int64_t number = NextMessageNumber(base);
  while (NameTaken(base + "/" + MessageFileName(number))) ++number;
  return base + "/" + MessageFileName(number);
}

std::string TMailStore::SaveNewMessageFile(const std::string& folder, const TFileCreator& create) {
  const std::string base = WithoutTrailingSeparator(folder);
  TFolderLock guard = LockFolder(base);
  int64_t number = NextMessageNumber(base);
  for (int attempt = 1;; ++attempt, ++number) {
    const std::string path = base + "/" + MessageFileName(number);
    if (NameTaken(path) && attempt < kMaxNameAttempts) continue;
    try {
      create(path);
      return path;
    } catch (...) {
      // Someone outside the program took the name meanwhile: try the next one.
      if (attempt < kMaxNameAttempts && NameTaken(path)) continue;
      throw;
    }
  }
}

void TMailStore::RenumberInbound(std::string_view address) {
  const std::string folder = InboundFolder(address);
  TFolderLock guard = LockFolder(folder);
  int64_t position = 0;
  bool renamed = false;
  // The remembered listing where the folder is unchanged: a session that
  // deleted nothing renumbers a large inbound without a stat() per file.
  const std::shared_ptr<const TMessageFolderSnapshot> listing = Listings.Snapshot(folder);
  for (const TFolderEntry& entry : listing->Files) {
    const std::string expected = MessageFileName(++position);
    if (entry.Name == expected) continue;
    // Never onto a taken name: a failed rename leaves both files as they are.
    renamed |= RenameNoReplace(folder + "/" + entry.Name, folder + "/" + expected);
  }
  if (renamed) SyncFolder(folder);
}

void TMailStore::RenumberAllInbounds() {
  for (const TClientRec& client : Settings.Clients()) RenumberInbound(client.address);
}

std::vector<std::string> TMailStore::DeleteMarkedInbound(TPendingDeletes& pending, std::string_view address) {
  const std::string folder = InboundFolder(address);
  TFolderLock guard = LockFolder(folder);
  std::vector<std::string> deleted = pending.CarryOut(folder + "/");
  RenumberInbound(address);
  return deleted;
}

}  // namespace mailwick
