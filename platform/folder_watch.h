// Directory-change notification on Linux: an inotify watch on one folder
// (and, when asked, on every folder below it), and the stop signal a worker
// waits on together with it.
//
// The change filter is the desktop notification API's bit set, so callers
// stay independent of inotify: each bit is mapped here to the inotify events
// that mean the same change. A file that is written in place shows as
// "last write" when it is closed; a file put in place by a rename (the way
// every durable write in this program ends) shows as "last write" too.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace mailwick {

inline constexpr uint32_t kChangeFileName = 1;    // created, deleted, renamed
inline constexpr uint32_t kChangeFolderName = 2;  // the same for folders
inline constexpr uint32_t kChangeAttributes = 4;
inline constexpr uint32_t kChangeSize = 8;
inline constexpr uint32_t kChangeLastWrite = 16;
inline constexpr uint32_t kChangeLastAccess = 32;
inline constexpr uint32_t kChangeCreation = 64;

// What one look at the queued events found.
struct TFolderChanges {
  bool Changed = false;  // at least one event the filter asks for
  bool Watching = true;  // false once the folder itself is gone or unreadable
};

class TFolderWatch {
 public:
  // Throws TFileError when the folder cannot be watched (missing, not a
  // folder, no inotify instance left, or a filter that asks for nothing).
  TFolderWatch(const std::string& folder, bool watchSubTree, uint32_t filter);
  ~TFolderWatch();
  TFolderWatch(const TFolderWatch&) = delete;
  TFolderWatch& operator=(const TFolderWatch&) = delete;

  // Readable while events are queued.
  int Descriptor() const { return Fd; }
  // Reads every queued event without waiting, which also re-arms the wait.
  TFolderChanges Drain();

  // What Drain does with the bytes of one read: whole events, one after the
  // other, as the kernel queues them. Tests and the fuzzer hand it buffers
  // of their own. Whatever the kernel never sends is not trusted: a buffer
  // that ends inside an event counts as a change and ends the buffer, and
  // a name that is no single path component never adds a folder to watch.
  void TakeEvents(std::string_view events, TFolderChanges& changes);

  // Watch descriptor -> folder, the root's included.
  const std::map<int, std::string>& WatchedFolders() const { return Folders; }

 private:
  // False when a sub-folder could not be watched (gone, a link by now).
  bool AddFolder(const std::string& path, bool isRoot);
  void AddSubTree(const std::string& path);

  const bool SubTree;
  uint32_t FileEvents = 0;    // events that count for files
  uint32_t FolderEvents = 0;  // events that count for sub-folders
  int Fd = -1;
  int RootWatch = -1;
  std::map<int, std::string> Folders;  // watch descriptor -> folder path
};

// A one-shot wake-up for a worker thread (an eventfd).
class TStopEvent {
 public:
  TStopEvent();  // throws std::system_error
  ~TStopEvent();
  TStopEvent(const TStopEvent&) = delete;
  TStopEvent& operator=(const TStopEvent&) = delete;

  void Signal();  // any thread
  int Descriptor() const { return Fd; }

 private:
  int Fd = -1;
};

enum class TWakeReason { Stop, Change, Failed };

// Waits without time limit for the stop signal or a queued change. The stop
// signal wins when both are there, so a stopping worker never handles more.
TWakeReason WaitForStopOrChange(const TStopEvent& stop, const TFolderWatch& watch);

}  // namespace mailwick
