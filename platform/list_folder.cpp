// ListFolder (platform/files.h). A folder is read in pieces. Once it has
// shown itself large, helper threads read the sizes of the pieces already
// read while the rest of the folder is still coming in: a stat() by name costs
// close to a microsecond, most of it the kernel's name look-up, and reading
// the names of 100 000 entries takes some 20 ms more, so one thread doing
// both one after the other would take a tenth of a second.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace mailwick {

namespace {

constexpr size_t kPieceSize = 4096;
// Helpers start once a folder has this many entries.
constexpr size_t kEntriesBeforeHelpers = 16384;
constexpr unsigned kHelperThreads = 3;

struct TPiece {
  std::vector<TFolderEntry> Entries;
  std::vector<char> Gone;  // entries that vanished before their stat()
};

// Fills in sizes and kinds.
void StatPiece(int folderFd, TPiece& piece) {
  piece.Gone.assign(piece.Entries.size(), 0);
  for (size_t at = 0; at < piece.Entries.size(); ++at) {
    struct stat info {};
    if (::fstatat(folderFd, piece.Entries[at].Name.c_str(), &info, 0) != 0) {
      piece.Gone[at] = 1;
      continue;
    }
    piece.Entries[at].Size = static_cast<uint64_t>(info.st_size);
    piece.Entries[at].IsFolder = S_ISDIR(info.st_mode);
  }
}

// Pieces waiting for their sizes, and the threads that take them.
class TStatWork {
 public:
  explicit TStatWork(int folderFd) : FolderFd(folderFd) {}
  TStatWork(const TStatWork&) = delete;
  TStatWork& operator=(const TStatWork&) = delete;
  ~TStatWork() { Finish(); }

  bool Started() const { return !Helpers.empty(); }

  // False when no thread could be started: the caller then does it all.
  bool Start() {
    for (unsigned index = 0; index < kHelperThreads; ++index) {
      try {
        Helpers.emplace_back([this] { Serve(); });
      } catch (const std::system_error&) {
        break;
      }
    }
    return Started();
  }

  void Add(TPiece& piece) {
    {
      std::lock_guard guard(Lock);
      Waiting.push_back(&piece);
    }
    Ready.notify_one();
  }

  // Helps with what is left, then waits for the helpers.
  void Finish() {
    {
      std::lock_guard guard(Lock);
      Closed = true;
    }
    Ready.notify_all();
    while (TPiece* piece = Next(false)) StatPiece(FolderFd, *piece);
    Helpers.clear();  // joins
  }

 private:
  TPiece* Next(bool wait) {
    std::unique_lock guard(Lock);
    if (wait) Ready.wait(guard, [this] { return Closed || !Waiting.empty(); });
    if (Waiting.empty()) return nullptr;
    TPiece* piece = Waiting.front();
    Waiting.pop_front();
    return piece;
  }

  void Serve() {
    while (TPiece* piece = Next(true)) StatPiece(FolderFd, *piece);
  }

  const int FolderFd;
  std::mutex Lock;
  std::condition_variable Ready;
  std::deque<TPiece*> Waiting;
  bool Closed = false;
  std::vector<std::jthread> Helpers;  // last: joined before the queue goes
};

// The first eight bytes of a name as one number that orders as the bytes
// do (missing bytes count as 0, so a name and its extension by "\0"s tie).
uint64_t NamePrefixKey(const std::string& name) {
  uint64_t key = 0;
  for (size_t at = 0; at < 8; ++at)
    key = (key << 8) | (at < name.size() ? static_cast<unsigned char>(name[at]) : 0u);
  return key;
}

// The entries in byte order of their names. A large folder comes out of the
// directory in hash order; comparing numbers that stand for the first eight
// bytes ("00001.ms") sorts it several times faster than comparing strings.
std::vector<TFolderEntry> SortedByName(std::deque<TPiece>& pieces) {
  struct TKeyed {
    uint64_t Key;
    TFolderEntry* Entry;
  };
  std::vector<TKeyed> order;
  for (TPiece& piece : pieces)
    for (size_t at = 0; at < piece.Entries.size(); ++at)
      if (!piece.Gone[at]) order.push_back({NamePrefixKey(piece.Entries[at].Name), &piece.Entries[at]});
  std::sort(order.begin(), order.end(), [](const TKeyed& a, const TKeyed& b) {
    if (a.Key != b.Key) return a.Key < b.Key;
    return a.Entry->Name < b.Entry->Name;
  });
  std::vector<TFolderEntry> sorted;
  sorted.reserve(order.size());
  for (const TKeyed& item : order) sorted.push_back(std::move(*item.Entry));
  return sorted;
}

struct TDirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

std::vector<TFolderEntry> ListFolder(const std::string& folder, const std::string& suffix) {
  std::unique_ptr<DIR, TDirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return {};
  const int folderFd = ::dirfd(dir.get());

  // A deque keeps every piece where it is while more are added.
  std::deque<TPiece> pieces(1);
  size_t handedOut = 0;  // pieces given to the helpers
  size_t count = 0;
  TStatWork work(folderFd);
  bool helpersWanted = true;
  while (dirent* item = ::readdir(dir.get())) {
    std::string_view name = item->d_name;
    if (name == "." || name == ".." || !name.ends_with(suffix)) continue;
    pieces.back().Entries.push_back({std::string(name), 0, false});
    if (++count % kPieceSize != 0) continue;
    if (helpersWanted && !work.Started() && count >= kEntriesBeforeHelpers) helpersWanted = work.Start();
    if (work.Started())
      while (handedOut < pieces.size()) work.Add(pieces[handedOut++]);
    pieces.emplace_back();
  }
  if (work.Started()) {
    while (handedOut < pieces.size()) work.Add(pieces[handedOut++]);
    work.Finish();
  } else {
    for (TPiece& piece : pieces) StatPiece(folderFd, piece);
  }
  return SortedByName(pieces);
}

}  // namespace mailwick
