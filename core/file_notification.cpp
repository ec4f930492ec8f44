/*
 * Activate builds a TDirThread from the current folder, sub-tree flag and filter mask. Its worker
 * waits on the folder watch and a stop event and, on a change, enables the debounce timer. The
 * timer's tick, on the main loop, disables the timer and calls OnChange. Deactivate destroys the
 * thread, which signals and joins its worker.
 */
#include "core/file_notification.h"

#include "platform/file_error.h"

namespace mailwick {

uint32_t ChangeKindBit(TChangeKind kind) {
  switch (kind) {
    case TChangeKind::FileName: return kChangeFileName;
    case TChangeKind::FolderName: return kChangeFolderName;
    case TChangeKind::Attributes: return kChangeAttributes;
    case TChangeKind::Size: return kChangeSize;
    case TChangeKind::LastWrite: return kChangeLastWrite;
    case TChangeKind::LastAccess: return kChangeLastAccess;
    case TChangeKind::Creation: return kChangeCreation;
  }
  return 0;
}

uint32_t ChangeFilterMask(const TChangeKinds& kinds) {
  uint32_t mask = 0;
  // An empty set gives 0; a set holds each kind once, so each bit is added at most once.
  for (TChangeKind kind : kinds) mask += ChangeKindBit(kind);
  return mask;
}

TDirThread::TDirThread(std::string directory, bool watchSubTree, uint32_t filter, TLoopTimer& debounceTimer)
    : Directory(std::move(directory)), WatchSubTree(watchSubTree), Filter(filter), DebounceTimer(debounceTimer) {
  try {
    Watch = std::make_unique<TFolderWatch>(Directory, WatchSubTree, Filter);
  } catch (const TFileError&) {
    // Nothing to wait for: the folder then changes unnoticed.
    return;
  }
  Worker = std::thread([this] { Execute(); });
}

TDirThread::~TDirThread() {
  if (!Worker.joinable()) return;
  StopEvent.Signal();
  Worker.join();
}

void TDirThread::Execute() {
  while (WaitForStopOrChange(StopEvent, *Watch) == TWakeReason::Change) {
    const TFolderChanges changes = Watch->Drain();
    // The main thread takes it from here; the timer folds a burst into one tick.
    if (changes.Changed) DebounceTimer.SetEnabled(true);
    // A watch that has stopped ends the worker, but a change it drained is still passed on first.
    if (!changes.Watching) return;
  }
}

TFileNotification::TFileNotification(TMainLoop& loop)
    : Debounce(loop, [this] { DebounceTimerTimer(); }, kDebounceIntervalMs) {}

TFileNotification::~TFileNotification() { Deactivate(); }

void TFileNotification::Activate() {
  if (IsActive) return;
  Worker = std::make_unique<TDirThread>(Folder, SubTree, ChangeFilterMask(Kinds), Debounce);
  IsActive = true;
}

void TFileNotification::Deactivate() {
  if (!IsActive) return;
  // The timer is left as it is, so a change the worker passed on just before can still reach
  // OnChange after this.
  Worker.reset();
  IsActive = false;
}

void TFileNotification::DebounceTimerTimer() {
  // Disabled before OnChange runs, so a change reported during OnChange enables it again and gives
  // another tick.
  Debounce.SetEnabled(false);
  if (OnChange) OnChange(*this);
}

}  // namespace mailwick
