/*
 * Places messages in per-account folders under the program folder and gives each new message the
 * next free number. Each folder has one slot, found by its path without a trailing '/', that holds
 * the folder's lock, its TFolderContents picture and its sync helper. Number choice, storing and
 * renumbering run under that lock; a store or renumbering records its own change in the picture,
 * then takes the new stamp, so the next call can skip listing. A new number is the highest in use
 * plus one, and RenumberInbound closes the gaps in an inbound folder.
 */
#include "core/mail_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>

#include "core/text.h"
#include "platform/durable_file.h"
#include "platform/file_error.h"
#include "platform/files.h"

namespace mailwick {

namespace {

// Beyond this many taken names in a row something else keeps writing into the
// folder; the store gives up rather than loop.
constexpr int kMaxNameAttempts = 1000;

// "box//" gives "box", so both spellings share one slot and lock; a lone "/" is kept.
std::string WithoutTrailingSeparator(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

TFolderListing ListingOf(const TMessageFolderSnapshot& snapshot) {
  return {snapshot.Count, snapshot.Bytes, snapshot.Listing};
}

// lstat does not follow links, so even a dangling link counts as a taken name.
bool NameTaken(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

// Skips leading zeros and stops at the first '.': "00012.msg" gives "12", "abc.msg" gives "abc",
// and "00000.msg" gives the empty string.
std::string MessageNumberText(std::string_view fileName) {
  size_t start = fileName.find_first_not_of('0');
  if (start == std::string_view::npos) return "";
  std::string_view rest = fileName.substr(start);
  return std::string(rest.substr(0, rest.find('.')));
}

int64_t MessageNumberOf(std::string_view fileName) {
  const std::string text = MessageNumberText(fileName);
  // A name made only of zeros reads as number 0 instead of failing.
  if (text.empty()) return 0;
  int64_t number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // Trailing text as in "12a", a minus sign as in "-5", or a value past int64_t all end here with
  // TStoreError.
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

// The registry lock covers only the map lookup; each slot lives behind its own unique_ptr, so the
// returned reference stays put while other folders are added.
TMailStore::TFolderSlot& TMailStore::SlotOf(const std::string& folder) {
  std::lock_guard guard(RegistryLock);
  auto& slot = Folders[folder];
  if (!slot) slot = std::make_unique<TFolderSlot>(folder);
  return *slot;
}

TMailStore::TFolderLock TMailStore::LockFolder(const std::string& folder) {
  return TFolderLock(SlotOf(WithoutTrailingSeparator(folder)).Lock);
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

// Only chooses the name and records nothing, so the picture learns of the file at a later Refresh,
// once the stamp has moved.
std::string TMailStore::NextMessageFileName(const std::string& folder) {
  const std::string base = WithoutTrailingSeparator(folder);
  TFolderSlot& slot = SlotOf(base);
  TFolderLock guard(slot.Lock);
  slot.Contents.Refresh(base);
  int64_t number = slot.Contents.NextNumber();
  while (NameTaken(base + "/" + MessageFileName(number))) ++number;
  return base + "/" + MessageFileName(number);
}

std::string TMailStore::SaveNewMessageFile(const std::string& folder, const TFileCreator& create) {
  const std::string base = WithoutTrailingSeparator(folder);
  TFolderSlot& slot = SlotOf(base);
  TFolderLock guard(slot.Lock);
  slot.Contents.Refresh(base);
  int64_t number = slot.Contents.NextNumber();
  // The creator writes and syncs by itself; what it made is learnt from the
  // folder at the next look.
  slot.Contents.Invalidate();
  // Up to 1000 attempts; at the last one the creator is called even on a taken name, and its
  // failure is passed on.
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

std::string TMailStore::SaveNewMessageText(const std::string& folder, std::string_view text,
                                           std::optional<std::string> sender) {
  const std::string base = WithoutTrailingSeparator(folder);
  TFolderSlot& slot = SlotOf(base);
  // The file is prepared before the folder lock is taken, so only linking it into place happens
  // under the lock.
  TPreparedFile file(base, text);
  std::string path;
  {
    TFolderLock guard(slot.Lock);
    for (int attempt = 1;; ++attempt) {
      slot.Contents.Refresh(base);
      const std::string name = MessageFileName(slot.Contents.NextNumber());
      path = base + "/" + name;
      // A false result is read as the name being taken, and the loop picks a number again.
      if (file.LinkAs(path)) {
        // Recording the file and then settling makes the stamp taken after the link the valid one,
        // so the next Refresh does not list again.
        slot.Contents.Added(name, file.Inode(), std::move(sender));
        slot.Contents.Settle(base);
        break;
      }
      // Someone outside the program took the name: look at the folder again.
      slot.Contents.Invalidate();
      // After 1000 taken names the store gives up with EEXIST.
      if (attempt >= kMaxNameAttempts) ThrowFileError(path, EEXIST);
    }
  }
  // The sync runs after the lock is released, so other writers to the folder do not wait for it.
  slot.Sync.SyncAfterChange();
  return path;
}

void TMailStore::RenumberInbound(std::string_view address) {
  const std::string folder = InboundFolder(address);
  TFolderSlot& slot = SlotOf(folder);
  TFolderLock guard(slot.Lock);
  slot.Contents.Refresh(folder);
  if (slot.Contents.Contiguous()) return;
  // By number, not by name: past 99999 the names no longer sort in number
  // order, and name order would move the newest message into the middle.
  int64_t position = 0;
  bool renamed = false;
  // FileNames returns a copy, so Renamed can change Files while this loop runs. With 00001, 00003
  // and 00004, 00003 becomes 00002, then 00004 becomes 00003, the name freed one step before;
  // names that are no number come last and take the numbers after.
  for (const std::string& name : slot.Contents.FileNames()) {
    const std::string expected = MessageFileName(++position);
    if (name == expected) continue;
    // Never onto a taken name: a failed rename leaves both files as they are.
    if (!RenameNoReplace(folder + "/" + name, folder + "/" + expected)) continue;
    slot.Contents.Renamed(name, expected);
    renamed = true;
  }
  slot.Contents.Settle(folder);
  // A sync follows only when some name actually changed.
  if (renamed) slot.Sync.SyncAfterChange();
}

void TMailStore::RenumberAllInbounds() {
  // Each account's folder is locked and renumbered in turn, not all at once.
  for (const TClientRec& client : Settings.Clients()) RenumberInbound(client.address);
}

std::vector<std::string> TMailStore::DeleteMarkedInbound(TPendingDeletes& pending, std::string_view address) {
  const std::string folder = InboundFolder(address);
  TFolderLock guard = LockFolder(folder);
  // The deletions get the folder path with a trailing '/', and RenumberInbound then closes the
  // gaps they leave.
  std::vector<std::string> deleted = pending.CarryOut(folder + "/");
  RenumberInbound(address);
  return deleted;
}

}  // namespace mailwick
