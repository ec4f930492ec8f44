// What the spam sweep of one inbound remembers between runs: which sender
// lists it checked the folder's files against. Files already checked against
// the same lists need no second look; when either list changes, all do.
//
// Guarded by the inbound's lock.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/blacklists.h"

namespace mailwick {

struct TListFileStamp {
  bool Exists = false;
  uint64_t Device = 0;
  uint64_t Inode = 0;
  int64_t Size = 0;
  int64_t ModifiedNanoseconds = 0;
  int64_t ChangedNanoseconds = 0;
  bool operator==(const TListFileStamp&) const = default;
};
TListFileStamp StampListFile(const std::string& path);

class TSpamSweepState {
 public:
  // True on the first call and whenever the e-mail or the domain list is not
  // the file it was at the previous call (edited, replaced, created, deleted).
  bool ListsChanged(const TBlacklists& blacklists);

 private:
  std::optional<std::array<TListFileStamp, 2>> Last;
};

}  // namespace mailwick
