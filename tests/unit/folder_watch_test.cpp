/*
 * Tests TFolderWatch, which watches a folder, optionally with its sub-tree, for the change kinds
 * set in a filter. The main table pairs each filter with actions it must or must not report, and
 * checks Changed and Watching from Drain and that nothing stays readable on the descriptor.
 * TakeEvents is then fed hand-built inotify records, including truncated, misaligned and hostile
 * ones. These check that only whole, sane events are acted on and that sub-folder watches never
 * leave the root. The last tests cover folders that are refused, a watch ending when its folder is
 * removed, and WaitForStopOrChange preferring the stop signal.
 */
#include "platform/folder_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/file_error.h"
#include "platform/files.h"
#include "temp_folder.h"

namespace mailwick {
namespace {

using testing::TTempFolder;

// The kernel queues an event before the call that causes it returns, so
// what Drain finds right after an action is exactly what that action caused.
struct TWatchCase {
  std::string Name;
  // A bitwise OR of kChange* flags.
  uint32_t Filter;
  // True to include sub-folders, including ones created later.
  bool SubTree;
  std::function<void(const TTempFolder&)> Action;
  // What Drain must report after Action.
  bool Changed;
};

void Append(const std::string& path, const std::string& bytes) {
  // O_APPEND adds to the file without truncating it, and O_CREAT lets the helper start a new file.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
  // ASSERT_ only returns from this void helper; the calling test goes on running.
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

TEST(FolderWatchTest, EachFilterSeesItsOwnChangesOnly) {
  const std::vector<TWatchCase> cases = {
      // The settings watcher's filter: files finished directly in the folder.
      {"hand edit", kChangeLastWrite, false, [](auto& f) { f.Write("mailwick.ini", "[general]\r\n"); }, true},
      {"durable write", kChangeLastWrite, false,
       [](auto& f) { WriteFileDurably(f.Path() + "blacklist_ip.txt", "10.0.0.1\r\n", TWriteMode::Replace); }, true},
      {"rename into place", kChangeLastWrite, false,
       [](auto& f) { std::filesystem::rename(f.Path() + "sub/moved.txt", f.Path() + "moved.txt"); }, true},
      {"write in a sub-folder", kChangeLastWrite, false,
       [](auto& f) { WriteFileDurably(f.Path() + "sub/00001.msg", "x", TWriteMode::CreateNew); }, false},
      {"log append", kChangeLastWrite, false, [](auto& f) { Append(f.Path() + "logs/local.log", "line\r\n"); }, false},
      {"new folders", kChangeLastWrite, false, [](auto& f) { CreateFolders(f.Path() + "bob@x.org/inbound"); }, false},
      {"delete", kChangeLastWrite, false, [](auto& f) { DeleteFile(f.Path() + "existing.txt"); }, false},
      {"attributes", kChangeLastWrite, false, [](auto& f) { ::chmod((f.Path() + "existing.txt").c_str(), 0600); },
       false},
      {"read", kChangeLastWrite, false, [](auto& f) { (void)f.Read("existing.txt"); }, false},
      {"listing", kChangeLastWrite | kChangeLastAccess, false, [](auto& f) { (void)ListFolder(f.Path()); }, false},
      // The other change kinds.
      {"file created", kChangeFileName, false, [](auto& f) { f.Write("new.txt", ""); }, true},
      {"file deleted", kChangeFileName, false, [](auto& f) { DeleteFile(f.Path() + "existing.txt"); }, true},
      {"folder is no file name", kChangeFileName, false, [](auto& f) { CreateFolders(f.Path() + "dir"); }, false},
      {"folder created", kChangeFolderName, false, [](auto& f) { CreateFolders(f.Path() + "dir"); }, true},
      {"file is no folder name", kChangeFolderName, false, [](auto& f) { f.Write("new.txt", ""); }, false},
      {"chmod", kChangeAttributes, false, [](auto& f) { ::chmod((f.Path() + "existing.txt").c_str(), 0600); }, true},
      {"size", kChangeSize, false, [](auto& f) { Append(f.Path() + "existing.txt", "more"); }, true},
      {"access", kChangeLastAccess, false, [](auto& f) { (void)f.Read("existing.txt"); }, true},
      {"creation of a file", kChangeCreation, false, [](auto& f) { f.Write("new.txt", ""); }, true},
      {"creation of a folder", kChangeCreation, false, [](auto& f) { CreateFolders(f.Path() + "dir"); }, true},
      // Sub-folders count only when asked for.
      {"sub-tree write", kChangeLastWrite, true,
       [](auto& f) { WriteFileDurably(f.Path() + "sub/deeper/00001.msg", "x", TWriteMode::CreateNew); }, true},
  };
  // Each case gets a fresh folder with the same fixtures, so delete, chmod, rename and append have
  // targets.
  for (const TWatchCase& test : cases) {
    SCOPED_TRACE(test.Name);
    TTempFolder folder;
    folder.Write("existing.txt", "old");
    folder.Write("sub/moved.txt", "moved");
    folder.Write("sub/deeper/keep.txt", "");
    folder.Write("logs/local.log", "");
    // The watch starts after the fixtures are written, so their own events are never seen.
    TFolderWatch watch(folder.Path(), test.SubTree, test.Filter);
    test.Action(folder);
    const TFolderChanges changes = watch.Drain();
    EXPECT_EQ(changes.Changed, test.Changed);
    EXPECT_TRUE(changes.Watching);
    // Drained: nothing is left to wake a waiting worker.
    pollfd fd{watch.Descriptor(), POLLIN, 0};
    // A zero-timeout poll returns 0 only when the descriptor has nothing left to read.
    EXPECT_EQ(::poll(&fd, 1, 0), 0);
  }
}

// Creating folders is not a last-write change, but the new folders get watched, so a write two
// levels down is reported.
TEST(FolderWatchTest, SubTreeWatchFollowsNewFolders) {
  TTempFolder folder;
  TFolderWatch watch(folder.Path(), true, kChangeLastWrite);
  CreateFolders(folder.Path() + "carol@x.org/inbound");
  EXPECT_FALSE(watch.Drain().Changed);
  folder.Write("carol@x.org/inbound/00001.msg", "x");
  EXPECT_TRUE(watch.Drain().Changed);
}

// One inotify record as the kernel lays it out, the name padded to `length`.
std::string Event(int watch, uint32_t mask, const std::string& name, uint32_t length) {
  // The header is copied byte for byte, and the name is padded with NULs to the given length; a
  // length of 0 means no name.
  inotify_event head{};
  head.wd = watch;
  head.mask = mask;
  head.len = length;
  std::string bytes(reinterpret_cast<const char*>(&head), sizeof head);
  std::string padded = name;
  padded.resize(length, '\0');
  return bytes + padded;
}

TEST(FolderWatchTest, EventBuffersAreReadOnlyAsFarAsTheyHoldWholeSaneEvents) {
  // 16 bytes is a padded name length, as the kernel aligns records.
  const std::string written = Event(1, IN_CLOSE_WRITE, "a.txt", 16);
  const std::string newFolder = Event(1, IN_CREATE | IN_ISDIR, "new", 16);
  struct TCase {
    std::string Name;
    std::string Bytes;
    bool Changed;
    // Counts the root plus any sub-folders added while taking events.
    size_t Watched;  // folders under watch afterwards
  } cases[] = {
      {"a write", written, true, 1},
      {"the folder's own event", Event(1, IN_CLOSE_WRITE, "", 0), false, 1},
      {"cut inside the header", written.substr(0, sizeof(inotify_event) - 1), true, 1},
      {"cut inside the name", written.substr(0, written.size() - 1), true, 1},
      {"length past the end", Event(1, IN_ATTRIB, "x", 0).substr(0, 12) + std::string(4, '\x7f'), true, 1},
      {"a new sub-folder", newFolder, false, 2},
      {"a new sub-folder, then a cut", newFolder + written.substr(0, 5), true, 2},
      {"a name with a separator", Event(1, IN_CREATE | IN_ISDIR, "../outside", 16), false, 1},
      {"the parent", Event(1, IN_MOVED_TO | IN_ISDIR, "..", 16), false, 1},
      {"a folder that is a link by now", Event(1, IN_CREATE | IN_ISDIR, "link", 16), false, 1},
      {"an unknown watch", Event(77, IN_CREATE | IN_ISDIR, "new", 16), false, 1},
      {"lost events", Event(-1, IN_Q_OVERFLOW, "", 0), true, 1},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    TTempFolder parent;
    parent.Write("outside/inner/keep.txt", "");
    const std::string root = parent.Path() + "program/";
    CreateFolders(root);
    std::filesystem::create_directory_symlink(parent.Path() + "outside", root + "link");
    TFolderWatch watch(root, true, kChangeLastWrite);
    // The folder really exists so that the forged "new" event can add a watch for it.
    CreateFolders(root + "new");  // its real event stays queued, unread
    // Offset 1 misaligns the records within the buffer.
    for (size_t offset : {0, 1}) {
      // Also one byte off alignment: the record is copied, never read in place.
      const std::string buffer = std::string(offset, '\0') + test.Bytes;
      TFolderChanges changes;
      watch.TakeEvents(std::string_view(buffer).substr(offset), changes);
      EXPECT_EQ(changes.Changed, test.Changed);
      EXPECT_TRUE(changes.Watching);
      EXPECT_EQ(watch.WatchedFolders().size(), test.Watched);
      // Every watched path must lie under root, whatever names the events carried.
      for (const auto& [descriptor, path] : watch.WatchedFolders()) EXPECT_TRUE(path.starts_with(root)) << path;
    }
  }
}

TEST(FolderWatchTest, AFolderThatCannotBeWatchedIsRefused) {
  TTempFolder folder;
  folder.Write("file.txt", "");
  // A missing folder, a plain file and an empty filter each throw TFileError.
  EXPECT_THROW(TFolderWatch(folder.Path() + "missing/", false, kChangeLastWrite), TFileError);
  EXPECT_THROW(TFolderWatch(folder.Path() + "file.txt", false, kChangeLastWrite), TFileError);
  EXPECT_THROW(TFolderWatch(folder.Path(), false, 0), TFileError);
}

TEST(FolderWatchTest, TheWatchEndsWhenTheFolderGoes) {
  TTempFolder parent;
  const std::string folder = parent.Path() + "program/";
  CreateFolders(folder);
  TFolderWatch watch(folder, false, kChangeLastWrite);
  std::filesystem::remove_all(folder);
  TStopEvent stop;
  // Removing the watched folder wakes the waiter as a change, and after that Drain reports the
  // watch as gone.
  EXPECT_EQ(WaitForStopOrChange(stop, watch), TWakeReason::Change);
  EXPECT_FALSE(watch.Drain().Watching);
}

TEST(FolderWatchTest, TheStopSignalWinsOverAQueuedChange) {
  TTempFolder folder;
  TFolderWatch watch(folder.Path(), false, kChangeLastWrite);
  TStopEvent stop;
  folder.Write("a.txt", "");
  // This wait does not drain, so the change is still pending when the stop signal arrives.
  EXPECT_EQ(WaitForStopOrChange(stop, watch), TWakeReason::Change);
  stop.Signal();
  // With both a queued change and a stop signal pending, Stop is the reason returned.
  EXPECT_EQ(WaitForStopOrChange(stop, watch), TWakeReason::Stop);
}

}  // namespace
}  // namespace mailwick
