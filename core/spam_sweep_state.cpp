/*
 * Stamps the two sender-list files with their stat data and reports when either stamp differs from
 * the one taken at the previous call.
 */
#include "core/spam_sweep_state.h"

#include <sys/stat.h>

namespace mailwick {

TListFileStamp StampListFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  auto nanoseconds = [](const timespec& time) {
    // Example: 2 seconds and 5 nanoseconds become 2000000005.
    return static_cast<int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
  };
  return {true,
          static_cast<uint64_t>(info.st_dev),
          static_cast<uint64_t>(info.st_ino),
          static_cast<int64_t>(info.st_size),
          nanoseconds(info.st_mtim),
          nanoseconds(info.st_ctim)};
}

bool TSpamSweepState::ListsChanged(const TBlacklists& blacklists) {
  const std::array<TListFileStamp, 2> now{StampListFile(blacklists.ListPath(kEmailBlacklistFile)),
                                          StampListFile(blacklists.ListPath(kDomainBlacklistFile))};
  // Last is replaced on every call, so each change is reported only once.
  const bool changed = !Last || *Last != now;
  Last = now;
  return changed;
}

}  // namespace mailwick
