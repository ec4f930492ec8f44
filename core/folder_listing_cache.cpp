#include "core/folder_listing_cache.h"

#include <sys/stat.h>
#include <time.h>

#include "core/mail_store.h"

namespace mailwick {

namespace {

constexpr int64_t kNanosecondsPerSecond = 1'000'000'000;

// File systems that keep whole seconds only (nanoseconds always 0) may hold
// a folder's time still for a second after a change.
constexpr int64_t kWholeSecondMargin = kNanosecondsPerSecond;

int64_t Nanoseconds(int64_t seconds, int64_t nanoseconds) { return seconds * kNanosecondsPerSecond + nanoseconds; }

// The clock the kernel stamps files with: a change made after this reading
// gets a time at least this large.
int64_t CoarseNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return Nanoseconds(now.tv_sec, now.tv_nsec);
}

}  // namespace

namespace {

std::shared_ptr<TMessageFolderSnapshot> SnapshotOf(std::vector<TFolderEntry> files) {
  auto snapshot = std::make_shared<TMessageFolderSnapshot>();
  snapshot->Files.reserve(files.size());
  // "number size" plus CR LF: about 16 bytes a message.
  snapshot->Listing.reserve(files.size() * 16);
  for (TFolderEntry& entry : files) {
    if (entry.IsFolder) continue;
    if (snapshot->Count > 0) snapshot->Listing += "\r\n";
    ++snapshot->Count;
    snapshot->Bytes += static_cast<int64_t>(entry.Size);
    snapshot->Listing += MessageNumberText(entry.Name);
    snapshot->Listing += ' ';
    snapshot->Listing += std::to_string(entry.Size);
    snapshot->Files.push_back(std::move(entry));
  }
  return snapshot;
}

// `listing` with the named files looked at again: new ones put in name
// order, vanished ones (or folders now) left out, sizes read anew.
std::shared_ptr<TMessageFolderSnapshot> LookedAtAgain(const TMessageFolderSnapshot& listing,
                                                      const std::string& folder,
                                                      const std::set<std::string>& names) {
  std::vector<TFolderEntry> present;  // in name order, as the set is
  for (const std::string& name : names) {
    struct stat info {};
    if (::stat((folder + "/" + name).c_str(), &info) == 0 && !S_ISDIR(info.st_mode))
      present.push_back({name, static_cast<uint64_t>(info.st_size), false});
  }
  std::vector<TFolderEntry> files;
  files.reserve(listing.Files.size() + present.size());
  auto next = present.begin();
  for (const TFolderEntry& entry : listing.Files) {
    while (next != present.end() && next->Name < entry.Name) files.push_back(*next++);
    if (!names.contains(entry.Name)) files.push_back(entry);
  }
  files.insert(files.end(), next, present.end());
  return SnapshotOf(std::move(files));
}

}  // namespace

std::shared_ptr<TMessageFolderSnapshot> ListMessageFiles(const std::string& folder) {
  return SnapshotOf(ListFolder(folder, std::string(kMessageExtension)));
}

TFolderListingCache::TFolderStamp TFolderListingCache::StampOf(const std::string& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return {};
  return {static_cast<uint64_t>(info.st_dev),       static_cast<uint64_t>(info.st_ino),
          static_cast<int64_t>(info.st_ctim.tv_sec), static_cast<int64_t>(info.st_ctim.tv_nsec),
          static_cast<int64_t>(info.st_mtim.tv_sec), static_cast<int64_t>(info.st_mtim.tv_nsec),
          true};
}

void TFolderListingCache::AbsorbReportsLocked() {
  bool lost = false;
  for (TFolderNameWatch::TChange& change : Names.Drain(lost)) {
    auto watched = WatchedFolders.find(change.Watch);
    if (watched == WatchedFolders.end()) continue;
    if (change.FolderGone) {
      const std::string folder = watched->second;
      ForgetLocked(folder);
      continue;
    }
    if (!change.Name.ends_with(kMessageExtension)) continue;
    auto entry = Entries.find(watched->second);
    if (entry != Entries.end()) entry->second.Changed.insert(std::move(change.Name));
  }
  if (!lost) return;
  for (auto& [folder, entry] : Entries) {
    if (entry.Watch < 0) continue;
    entry.Listing.reset();
    entry.Changed.clear();
    entry.Epoch = ++Epochs;
  }
}

std::shared_ptr<const TMessageFolderSnapshot> TFolderListingCache::Snapshot(const std::string& folder) {
  const int64_t started = CoarseNow();
  std::unique_lock guard(Lock);
  AbsorbReportsLocked();
  auto found = Entries.find(folder);
  if (found != Entries.end() && found->second.Watch >= 0 && found->second.Listing) {
    TEntry& entry = found->second;
    if (entry.Changed.empty()) return entry.Listing;
    // Looked at again without the cache's lock, so sessions of other
    // folders are not held up by this one's stat() calls.
    const std::shared_ptr<const TMessageFolderSnapshot> base = entry.Listing;
    const uint64_t epoch = entry.Epoch;
    std::set<std::string> names = std::move(entry.Changed);
    entry.Changed.clear();
    guard.unlock();
    std::shared_ptr<const TMessageFolderSnapshot> updated = LookedAtAgain(*base, folder, names);
    guard.lock();
    auto again = Entries.find(folder);
    if (again != Entries.end() && again->second.Epoch == epoch) {
      if (again->second.Listing == base)
        again->second.Listing = updated;
      else  // another caller brought it up to date meanwhile, without these names
        again->second.Changed.merge(names);
    }
    return updated;
  }

  int watch = found != Entries.end() ? found->second.Watch : -1;
  if (watch < 0 && Names.Usable()) {
    // Watched before it is read: whatever changes while the folder is read
    // is reported, and looked at again next time.
    watch = Names.Watch(folder);
    if (watch >= 0) {
      WatchedFolders[watch] = folder;
      TEntry& entry = Entries[folder];
      entry = TEntry{};
      entry.Watch = watch;
      entry.Epoch = ++Epochs;
    }
  }
  if (watch < 0) {
    guard.unlock();
    return FromDiskWithoutWatch(folder, started, StampOf(folder));
  }
  const uint64_t epoch = Entries[folder].Epoch;
  guard.unlock();

  std::shared_ptr<const TMessageFolderSnapshot> listing = ListMessageFiles(folder);

  guard.lock();
  ++Taken;
  AbsorbReportsLocked();
  auto again = Entries.find(folder);
  // A listing kept already is at least as new as this one; one taken before
  // reports were lost may miss changes.
  if (again != Entries.end() && again->second.Epoch == epoch && !again->second.Listing)
    again->second.Listing = listing;
  return listing;
}

std::shared_ptr<const TMessageFolderSnapshot> TFolderListingCache::FromDiskWithoutWatch(const std::string& folder,
                                                                                        int64_t started,
                                                                                        const TFolderStamp& stamp) {
  {
    std::lock_guard guard(Lock);
    auto found = Entries.find(folder);
    if (found != Entries.end() && stamp.Exists && found->second.Stamp == stamp) return found->second.Listing;
  }

  std::shared_ptr<const TMessageFolderSnapshot> listing = ListMessageFiles(folder);
  const int64_t changed = std::max(Nanoseconds(stamp.ChangedSeconds, stamp.ChangedNanoseconds),
                                   Nanoseconds(stamp.ModifiedSeconds, stamp.ModifiedNanoseconds));
  const bool wholeSeconds = stamp.ChangedNanoseconds == 0 && stamp.ModifiedNanoseconds == 0;
  // Only a folder last changed in an earlier tick than the one the listing
  // began in is sure to show any later change in its time.
  const bool settled = stamp.Exists && changed + (wholeSeconds ? kWholeSecondMargin : 0) < started;

  std::lock_guard guard(Lock);
  ++Taken;
  auto found = Entries.find(folder);
  if (found != Entries.end() && found->second.Watch >= 0) return listing;  // watched meanwhile
  if (settled) {
    TEntry& entry = Entries[folder];
    entry.Stamp = stamp;
    entry.Listing = listing;
  } else {
    Entries.erase(folder);
  }
  return listing;
}

void TFolderListingCache::Forget(const std::string& folder) {
  std::lock_guard guard(Lock);
  ForgetLocked(folder);
}

void TFolderListingCache::ForgetLocked(const std::string& folder) {
  auto found = Entries.find(folder);
  if (found == Entries.end()) return;
  if (found->second.Watch >= 0) {
    Names.Unwatch(found->second.Watch);
    WatchedFolders.erase(found->second.Watch);
  }
  Entries.erase(found);
}

uint64_t TFolderListingCache::ListingsTaken() const {
  std::lock_guard guard(Lock);
  return Taken;
}

}  // namespace mailwick
