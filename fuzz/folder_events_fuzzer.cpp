// The settings watcher's worker decodes the event records the kernel queues
// for the watched folder and, watching a sub-tree, adds every new folder an
// event names. Any buffer goes to the real decoder here, over a scratch
// tree with a folder beside it: the decoder must stay inside the buffer,
// never watch anything outside the tree and never watch a folder twice, and
// the watch must still work for real events afterwards.
#include <sys/inotify.h>

#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "fuzz_support.h"
#include "platform/files.h"
#include "platform/folder_watch.h"

namespace mailwick {
namespace {

struct TTreeFixture {
  TTreeFixture() : Root(fuzz::ScratchFolder() + "program/") {
    // Names a decoded event may lead to: real sub-folders, a deeper one, a
    // link to the folder beside the tree, and that folder itself.
    for (const char* folder : {"program/sub/deeper", "program/logs", "beside/inner"})
      CreateFolders(fuzz::ScratchFolder() + folder);
    std::error_code ignored;
    std::filesystem::create_directory_symlink(fuzz::ScratchFolder() + "beside", Root + "link", ignored);
  }
  std::string Root;
};

}  // namespace
}  // namespace mailwick

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mailwick;
  static const TTreeFixture* fixture = new TTreeFixture;  // lives until exit
  if (size == 0) return 0;
  // The first byte chooses the watch: one of the filters and whether the
  // sub-tree is watched; the rest is one read's worth of events.
  constexpr uint32_t kFilters[] = {kChangeLastWrite, kChangeFileName | kChangeFolderName,
                                   kChangeAttributes | kChangeSize | kChangeCreation, 0x7f};
  const bool subTree = data[0] & 0x80;
  const uint32_t filter = kFilters[data[0] % std::size(kFilters)];
  // Closing a watch is slow (the kernel waits for a grace period), so each
  // kind of watch is kept and only made anew once an input changed it.
  static std::map<std::pair<bool, uint32_t>, std::unique_ptr<TFolderWatch>> watches;
  std::unique_ptr<TFolderWatch>& watch = watches[{subTree, filter}];
  if (!watch) watch = std::make_unique<TFolderWatch>(fixture->Root, subTree, filter);
  const std::map<int, std::string> before = watch->WatchedFolders();

  TFolderChanges changes;
  watch->TakeEvents(fuzz::AsText(data + 1, size - 1), changes);

  std::set<std::string> folders;
  for (const auto& [descriptor, path] : watch->WatchedFolders()) {
    FUZZ_CHECK(path.starts_with(fixture->Root));
    FUZZ_CHECK(path.find("/../") == std::string::npos && !path.ends_with("/.."));
    FUZZ_CHECK(path.find("/link") == std::string::npos);  // links are not followed below the root
    FUZZ_CHECK(folders.insert(std::filesystem::path(path).lexically_normal().string()).second);
    // The whole tree was watched from the start: nothing new to add.
    FUZZ_CHECK(before.contains(descriptor));
  }

  // A real change still comes through while the root is watched.
  const bool rootWatched = changes.Watching && watch->WatchedFolders().contains(1);
  if (rootWatched) {
    WriteFileDurably(fixture->Root + "mailwick.ini", "[general]\r\n", TWriteMode::Replace);
    const TFolderChanges real = watch->Drain();
    if (filter & kChangeLastWrite) FUZZ_CHECK(real.Changed);
  }
  if (!rootWatched || watch->WatchedFolders() != before) watch.reset();
  return 0;
}
