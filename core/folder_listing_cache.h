// Remembered listings of message folders, so that POP3 STAT and LIST of a
// large inbound cost one stat() of the folder instead of a stat() per file.
//
// A remembered listing is used only while the folder's own change time
// (seconds and nanoseconds), inode and device are those seen when it was
// taken. Every create, delete and rename of an entry changes the folder's
// change time, whoever makes it: this program's store or someone adding
// files by hand. Timestamps advance in clock ticks, though, so a change
// within the tick in which a listing was taken can leave the folder's time
// unchanged; a listing whose folder time is not older than the moment the
// listing began is therefore never trusted and is taken anew next time.
//
// Not noticed: a file whose content is changed in place (its size then
// shows as it was until the folder changes). Message files are written
// whole under a new name and never changed in place.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/files.h"

namespace mailwick {

// The "*.msg" files of one folder (sub-folders left out) in name order.
struct TMessageFolderSnapshot {
  std::vector<TFolderEntry> Files;
  int64_t Count = 0;
  int64_t Bytes = 0;
  // One "number size" line per file, joined by CR LF, none after the last.
  std::string Listing;
};

class TFolderListingCache {
 public:
  // The folder's listing, remembered or taken now. A missing folder lists
  // as empty. Callers that need a listing consistent with their own
  // changes hold the folder's lock (the store's) around this call.
  std::shared_ptr<const TMessageFolderSnapshot> Snapshot(const std::string& folder);

  // Drops what is remembered of the folder (without a trailing "/").
  void Forget(const std::string& folder);

  // How many listings were taken from the disk: for tests and benchmarks.
  uint64_t ListingsTaken() const;

 private:
  struct TFolderStamp {
    uint64_t Device = 0;
    uint64_t Inode = 0;
    int64_t ChangedSeconds = 0;
    int64_t ChangedNanoseconds = 0;
    int64_t ModifiedSeconds = 0;
    int64_t ModifiedNanoseconds = 0;
    bool Exists = false;
    bool operator==(const TFolderStamp&) const = default;
  };
  struct TEntry {
    TFolderStamp Stamp;
    std::shared_ptr<const TMessageFolderSnapshot> Listing;
  };

  static TFolderStamp StampOf(const std::string& folder);

  mutable std::mutex Lock;
  std::map<std::string, TEntry, std::less<>> Entries;
  uint64_t Taken = 0;
};

// Lists the folder from the disk, without remembering anything.
std::shared_ptr<TMessageFolderSnapshot> ListMessageFiles(const std::string& folder);

}  // namespace mailwick
