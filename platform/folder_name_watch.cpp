/*
 * Wraps one non-blocking inotify instance that watches folders for entry changes and turns its
 * queued events into per-watch changes. Watch and Unwatch add and remove folders; Drain reads
 * until the queue is empty.
 */
#include "platform/folder_name_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mailwick {

namespace {

constexpr uint32_t kNameEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE |
                                 IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

TFolderNameWatch::TFolderNameWatch() : Fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

TFolderNameWatch::~TFolderNameWatch() {
  if (Fd >= 0) ::close(Fd);
}

int TFolderNameWatch::Watch(const std::string& folder) {
  if (Fd < 0) return -1;
  return ::inotify_add_watch(Fd, folder.c_str(), kNameEvents);
}

void TFolderNameWatch::Unwatch(int watch) {
  if (Fd >= 0 && watch >= 0) ::inotify_rm_watch(Fd, watch);
}

std::vector<TFolderNameWatch::TChange> TFolderNameWatch::Drain(bool& lost) {
  std::vector<TChange> changes;
  if (Fd < 0) return changes;
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(Fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // EAGAIN: nothing more queued
    for (size_t at = 0; at + sizeof(inotify_event) <= static_cast<size_t>(got);) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      const char* name = buffer + at + sizeof(inotify_event);
      // Each record is a header followed by event.len bytes of NUL-padded name; advancing before
      // the checks below lets every skipped record be passed over.
      at += sizeof(inotify_event) + event.len;
      if (event.mask & IN_Q_OVERFLOW) {
        // Only ever set, never cleared here, so the caller starts it false.
        lost = true;
        continue;
      }
      TChange change;
      change.Watch = event.wd;
      if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
        change.FolderGone = true;
      } else if (event.len > 0) {
        change.Name.assign(name, ::strnlen(name, event.len));
      } else {
        // Events about the folder itself that do not end its watch, such as its attributes
        // changing, are dropped.
        continue;
      }
      changes.push_back(std::move(change));
    }
  }
  return changes;
}

}  // namespace mailwick
