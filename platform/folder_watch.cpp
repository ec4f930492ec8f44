#include "platform/folder_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/file_error.h"

namespace mailwick {

namespace {

constexpr uint32_t kNameEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// New sub-folders must be seen to be watched, whatever the filter asks for.
constexpr uint32_t kNewFolderEvents = IN_CREATE | IN_MOVED_TO;
// Several events per read; one event is at most this header plus a name.
constexpr size_t kEventBufferSize = 16 * (sizeof(inotify_event) + NAME_MAX + 1);

}  // namespace

TFolderWatch::TFolderWatch(const std::string& folder, bool watchSubTree, uint32_t filter) : SubTree(watchSubTree) {
  if (filter & kChangeFileName) FileEvents |= kNameEvents;
  if (filter & kChangeFolderName) FolderEvents |= kNameEvents;
  if (filter & kChangeAttributes) {
    FileEvents |= IN_ATTRIB;
    FolderEvents |= IN_ATTRIB;
  }
  if (filter & kChangeSize) FileEvents |= IN_MODIFY;
  if (filter & kChangeLastWrite) FileEvents |= IN_CLOSE_WRITE | IN_MOVED_TO;
  if (filter & kChangeLastAccess) {
    FileEvents |= IN_ACCESS;
    FolderEvents |= IN_ACCESS;
  }
  if (filter & kChangeCreation) {
    FileEvents |= IN_CREATE;
    FolderEvents |= IN_CREATE;
  }
  if ((FileEvents | FolderEvents) == 0) throw TFileError("No change to watch for: " + folder);

  Fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (Fd < 0) ThrowFileError(folder);
  try {
    AddFolder(folder, true);
    if (SubTree) AddSubTree(folder);
  } catch (...) {
    ::close(Fd);
    throw;
  }
}

TFolderWatch::~TFolderWatch() { ::close(Fd); }

bool TFolderWatch::AddFolder(const std::string& path, bool isRoot) {
  uint32_t mask = FileEvents | FolderEvents | IN_ONLYDIR | IN_EXCL_UNLINK;
  if (SubTree) mask |= kNewFolderEvents;
  // The program folder may be reached through a link; what lies below it is
  // watched only where it really is, so a link cannot lead the walk in circles.
  if (!isRoot) mask |= IN_DONT_FOLLOW;
  const int watch = ::inotify_add_watch(Fd, path.c_str(), mask);
  if (watch < 0) {
    if (isRoot) ThrowFileError(path);
    return false;  // a sub-folder that vanished or cannot be read is passed over
  }
  Folders[watch] = path;
  if (isRoot) RootWatch = watch;
  return true;
}

void TFolderWatch::AddSubTree(const std::string& path) {
  std::error_code error;
  for (std::filesystem::directory_iterator entry(path, error), end; !error && entry != end; entry.increment(error)) {
    std::error_code statusError;
    if (!entry->is_directory(statusError) || entry->is_symlink(statusError)) continue;
    const std::string child = entry->path().string();
    if (AddFolder(child, false)) AddSubTree(child);
  }
}

TFolderChanges TFolderWatch::Drain() {
  TFolderChanges changes;
  alignas(inotify_event) std::array<char, kEventBufferSize> buffer;
  while (true) {
    const ssize_t got = ::read(Fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (got <= 0) {
      changes.Watching = false;
      break;
    }
    TakeEvents(std::string_view(buffer.data(), static_cast<size_t>(got)), changes);
  }
  return changes;
}

void TFolderWatch::TakeEvents(std::string_view events, TFolderChanges& changes) {
  size_t at = 0;
  while (at < events.size()) {
    // Copied out: a buffer handed in need not be aligned for the record.
    inotify_event event;
    if (events.size() - at < sizeof event) {
      changes.Changed = true;
      return;
    }
    std::memcpy(&event, events.data() + at, sizeof event);
    at += sizeof event;
    if (event.len > events.size() - at) {
      changes.Changed = true;
      return;
    }
    // The name is padded with NULs up to its length.
    std::string_view name = events.substr(at, event.len);
    name = name.substr(0, name.find('\0'));
    at += event.len;

    if (event.mask & IN_Q_OVERFLOW) {
      // Events were lost: whatever they were, something changed.
      changes.Changed = true;
      continue;
    }
    if (event.mask & IN_IGNORED) {
      if (event.wd == RootWatch) changes.Watching = false;
      Folders.erase(event.wd);
      continue;
    }
    // Events about a watched folder itself (its own listing read, its own
    // attributes) are not changes of what lies in it.
    if (name.empty()) continue;

    const bool isFolder = event.mask & IN_ISDIR;
    if (event.mask & (isFolder ? FolderEvents : FileEvents)) changes.Changed = true;
    if (SubTree && isFolder && (event.mask & kNewFolderEvents)) {
      auto parent = Folders.find(event.wd);
      if (parent == Folders.end()) continue;
      // One entry of the watched folder; anything else would lead the
      // walk out of the tree.
      if (name == "." || name == ".." || name.find('/') != std::string_view::npos) continue;
      // Walked only where the watch took: a name that is a link by now (a
      // folder replaced since the event) must not lead the walk out of the tree.
      const std::string child = (std::filesystem::path(parent->second) / name).string();
      if (AddFolder(child, false)) AddSubTree(child);
    }
  }
}

TStopEvent::TStopEvent() {
  Fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (Fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

TStopEvent::~TStopEvent() { ::close(Fd); }

void TStopEvent::Signal() {
  const uint64_t one = 1;
  // A full counter is signalled already; nothing else can go wrong here.
  [[maybe_unused]] ssize_t written = ::write(Fd, &one, sizeof one);
}

TWakeReason WaitForStopOrChange(const TStopEvent& stop, const TFolderWatch& watch) {
  std::array<pollfd, 2> fds{{{stop.Descriptor(), POLLIN, 0}, {watch.Descriptor(), POLLIN, 0}}};
  while (true) {
    const int ready = ::poll(fds.data(), fds.size(), -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return TWakeReason::Failed;
    if (fds[0].revents != 0) return TWakeReason::Stop;
    if (fds[1].revents & POLLIN) return TWakeReason::Change;
    if (fds[1].revents != 0) return TWakeReason::Failed;
  }
}

}  // namespace mailwick
