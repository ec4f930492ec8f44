#include "platform/folder_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_error.h"

namespace mailwick {

namespace {

// 0 or the errno of the failed step.
int SyncFolderNow(const std::string& folder) {
  int descriptor = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return errno;
  int error = ::fsync(descriptor) == 0 ? 0 : errno;
  ::close(descriptor);
  return error;
}

}  // namespace

void TFolderSyncGroup::SyncAfterChange() {
  std::unique_lock guard(Lock);
  // Any sync numbered up to Started began before the caller's change may
  // have been made; the next one to start begins after it.
  const uint64_t needed = Started + 1;
  while (Finished < needed) {
    if (Running) {
      Done.wait(guard);
      continue;
    }
    Running = true;
    const uint64_t number = ++Started;
    guard.unlock();
    const int error = SyncFolderNow(Folder);
    guard.lock();
    Running = false;
    Finished = number;
    if (error != 0) {
      LastFailed = number;
      LastError = error;
    }
    Done.notify_all();
  }
  if (LastFailed >= needed) ThrowFileError(Folder, LastError);
}

}  // namespace mailwick
