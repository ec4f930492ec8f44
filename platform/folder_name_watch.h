// The names that changed in watched folders, as inotify reports them: an
// entry created, deleted, renamed in or out, or written to. One instance
// serves any number of folders. Events are queued by the kernel as part of
// the change itself, so once a change has returned, the next Drain sees it.
#pragma once

#include <string>
#include <vector>

namespace mailwick {

class TFolderNameWatch {
 public:
  // Without inotify (or when the system refuses another instance) the
  // watch is not Usable and watches nothing.
  TFolderNameWatch();
  ~TFolderNameWatch();
  TFolderNameWatch(const TFolderNameWatch&) = delete;
  TFolderNameWatch& operator=(const TFolderNameWatch&) = delete;

  bool Usable() const { return Fd >= 0; }
  // A watch number for `folder`, or -1 when it cannot be watched.
  int Watch(const std::string& folder);
  void Unwatch(int watch);

  struct TChange {
    int Watch = -1;
    std::string Name;          // empty when the change concerns the folder itself
    bool FolderGone = false;   // the folder was deleted or moved: its watch has ended
  };
  // Every queued change, without waiting. `lost` is set when the kernel's
  // queue overflowed: changes are then missing from any folder.
  std::vector<TChange> Drain(bool& lost);

 private:
  int Fd = -1;
};

}  // namespace mailwick
