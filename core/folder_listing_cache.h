// Remembered listings of message folders, so that POP3 STAT and LIST of a
// large inbound cost one stat() of the folder instead of a stat() per file.
//
// Where the system can report changed names (inotify), a remembered listing
// is kept up to date by looking again at just the names that changed: mail
// arriving in an inbound of 100 000 messages then costs the next STAT one
// stat() instead of 100 000. A lost event queue or a folder that goes away
// makes the whole folder be listed anew.
//
// Without name reports a remembered listing is used only while the folder's own change time
// (seconds and nanoseconds), inode and device are those seen when it was
// taken. Every create, delete and rename of an entry changes the folder's
// change time, whoever makes it: this program's store or someone adding
// files by hand. Timestamps advance in clock ticks, though, so a change
// within the tick in which a listing was taken can leave the folder's time
// unchanged; a listing whose folder time is not older than the moment the
// listing began is therefore never trusted and is taken anew next time.
//
// Not noticed then: a file whose content is changed in place (its size then
// shows as it was until the folder changes). Message files are written
// whole under a new name and never changed in place.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/folder_name_watch.h"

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
    int Watch = -1;                 // reports this folder's changed names; -1: none
    std::set<std::string> Changed;  // names reported since the listing was brought up to date
    uint64_t Epoch = 0;             // renewed whenever reports were lost: older listings are stale
  };

  static TFolderStamp StampOf(const std::string& folder);
  // Files the name reports since the last look to their folders' entries.
  void AbsorbReportsLocked();
  void ForgetLocked(const std::string& folder);
  std::shared_ptr<const TMessageFolderSnapshot> FromDiskWithoutWatch(const std::string& folder, int64_t started,
                                                                     const TFolderStamp& stamp);

  mutable std::mutex Lock;
  std::map<std::string, TEntry, std::less<>> Entries;
  TFolderNameWatch Names;
  std::map<int, std::string> WatchedFolders;  // watch number -> folder
  uint64_t Epochs = 0;
  uint64_t Taken = 0;
};

// Lists the folder from the disk, without remembering anything.
std::shared_ptr<TMessageFolderSnapshot> ListMessageFiles(const std::string& folder);

}  // namespace mailwick
