// A reusable directory-change component: a worker thread waits for changes
// in a folder and hands each one to the main thread through a short
// debounce timer, whose tick calls OnChange. A burst of changes within the
// debounce interval of the first yields one OnChange; a change after the
// tick yields another.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "platform/folder_watch.h"
#include "platform/main_loop.h"

namespace mailwick {

enum class TChangeKind { FileName, FolderName, Attributes, Size, LastWrite, LastAccess, Creation };
using TChangeKinds = std::set<TChangeKind>;

// The filter bit each kind contributes, and the sum for a set of kinds.
uint32_t ChangeKindBit(TChangeKind kind);
uint32_t ChangeFilterMask(const TChangeKinds& kinds);

inline constexpr uint32_t kDebounceIntervalMs = 10;

// Watches one folder from a thread of its own while it exists. The watch is
// set up before the thread starts, so a change made once the constructor has
// returned is never missed; a folder that cannot be watched leaves it inert
// (no thread, no error). Stopping signals the worker and joins it: the
// worker only ever waits on descriptors this object still owns.
class TDirThread {
 public:
  TDirThread(std::string directory, bool watchSubTree, uint32_t filter, TLoopTimer& debounceTimer);
  ~TDirThread();
  TDirThread(const TDirThread&) = delete;
  TDirThread& operator=(const TDirThread&) = delete;

  // False when the folder could not be watched.
  bool Watching() const { return Watch != nullptr; }

 private:
  void Execute();

  const std::string Directory;
  TStopEvent StopEvent;
  const bool WatchSubTree;
  const uint32_t Filter;
  TLoopTimer& DebounceTimer;
  std::unique_ptr<TFolderWatch> Watch;
  std::thread Worker;  // last: starts once everything it uses exists
};

// Set Directory, WatchSubTree, Filter and OnChange, then Activate; changes to
// them take effect at the next Activate. Owned and switched by one thread at
// a time; OnChange runs on the main loop's thread. Destroy it before its loop.
class TFileNotification {
 public:
  using TOnChange = std::function<void(TFileNotification& sender)>;

  explicit TFileNotification(TMainLoop& loop);
  ~TFileNotification();  // Deactivate
  TFileNotification(const TFileNotification&) = delete;
  TFileNotification& operator=(const TFileNotification&) = delete;

  void Activate();    // nothing when active
  void Deactivate();  // nothing when inactive; stops and frees the thread

  bool Active() const { return IsActive; }
  bool WatchSubTree() const { return SubTree; }
  void SetWatchSubTree(bool watchSubTree) { SubTree = watchSubTree; }
  const TChangeKinds& Filter() const { return Kinds; }
  void SetFilter(TChangeKinds kinds) { Kinds = std::move(kinds); }
  const std::string& Directory() const { return Folder; }
  void SetDirectory(std::string directory) { Folder = std::move(directory); }
  void SetOnChange(TOnChange onChange) { OnChange = std::move(onChange); }

  const TLoopTimer& DebounceTimer() const { return Debounce; }
  // Null while inactive.
  const TDirThread* Thread() const { return Worker.get(); }

 private:
  void DebounceTimerTimer();

  bool IsActive = false;
  bool SubTree = false;
  TChangeKinds Kinds{TChangeKind::LastWrite};
  std::string Folder;
  TOnChange OnChange;
  // Declared before the thread that enables it, so it outlives that thread.
  TLoopTimer Debounce;
  std::unique_ptr<TDirThread> Worker;
};

}  // namespace mailwick
