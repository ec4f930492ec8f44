// Shared folder syncs. A new name is durable once its folder is synced after
// the name was made; one sync serves every writer whose name existed when
// it started. Writers that arrive while a sync runs wait for the next one,
// which the first of them starts when the running one ends, so under load a
// folder sync costs a handful of writers one sync instead of one each.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace mailwick {

class TFolderSyncGroup {
 public:
  explicit TFolderSyncGroup(std::string folder) : Folder(std::move(folder)) {}
  TFolderSyncGroup(const TFolderSyncGroup&) = delete;
  TFolderSyncGroup& operator=(const TFolderSyncGroup&) = delete;

  // Returns once a sync of the folder that started after this call began
  // has ended. Throws TFileError when that sync failed.
  void SyncAfterChange();

 private:
  const std::string Folder;
  std::mutex Lock;
  std::condition_variable Done;
  bool Running = false;
  uint64_t Started = 0;    // syncs begun, numbered from 1
  uint64_t Finished = 0;   // the number of the last sync that ended
  uint64_t LastFailed = 0; // the number of the last sync that failed
  int LastError = 0;
};

}  // namespace mailwick
