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

std::shared_ptr<TMessageFolderSnapshot> ListMessageFiles(const std::string& folder) {
  auto snapshot = std::make_shared<TMessageFolderSnapshot>();
  std::vector<TFolderEntry> entries = ListFolder(folder, std::string(kMessageExtension));
  snapshot->Files.reserve(entries.size());
  for (TFolderEntry& entry : entries) {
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

TFolderListingCache::TFolderStamp TFolderListingCache::StampOf(const std::string& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return {};
  return {static_cast<uint64_t>(info.st_dev),       static_cast<uint64_t>(info.st_ino),
          static_cast<int64_t>(info.st_ctim.tv_sec), static_cast<int64_t>(info.st_ctim.tv_nsec),
          static_cast<int64_t>(info.st_mtim.tv_sec), static_cast<int64_t>(info.st_mtim.tv_nsec),
          true};
}

std::shared_ptr<const TMessageFolderSnapshot> TFolderListingCache::Snapshot(const std::string& folder) {
  const int64_t started = CoarseNow();
  const TFolderStamp stamp = StampOf(folder);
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
  if (settled)
    Entries[folder] = {stamp, listing};
  else
    Entries.erase(folder);
  return listing;
}

void TFolderListingCache::Forget(const std::string& folder) {
  std::lock_guard guard(Lock);
  Entries.erase(folder);
}

uint64_t TFolderListingCache::ListingsTaken() const {
  std::lock_guard guard(Lock);
  return Taken;
}

}  // namespace mailwick
