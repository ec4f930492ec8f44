#include "core/pending_deletes.h"

#include <algorithm>

namespace mailwick {

void TPendingDeletes::Mark(const std::string& path) {
  std::optional<TFileIdentity> identity = IdentifyFile(path);
  std::lock_guard guard(Lock);
  Entries.push_back({path, identity});
}

void TPendingDeletes::Mark(const std::string& path, const TFileIdentity& identity) {
  std::lock_guard guard(Lock);
  Entries.push_back({path, identity});
}

std::vector<std::string> TPendingDeletes::CarryOut(const std::string& prefix) {
  // The folder's marks are taken out first and checked and deleted after the
  // list is let go: a QUIT that deletes a thousand files must not hold up
  // every other session's DELE meanwhile.
  std::vector<TEntry> taken;
  {
    std::lock_guard guard(Lock);
    auto inFolder = [&](const TEntry& entry) { return entry.Path.compare(0, prefix.size(), prefix) == 0; };
    // stable_partition keeps both halves in marking order, in one pass: a
    // session that marked a whole large inbound must not pay for every mark
    // with a move of all the others.
    auto firstTaken = std::stable_partition(Entries.begin(), Entries.end(),
                                            [&](const TEntry& entry) { return !inFolder(entry); });
    taken.assign(std::make_move_iterator(firstTaken), std::make_move_iterator(Entries.end()));
    Entries.erase(firstTaken, Entries.end());
  }
  std::vector<std::string> deleted;
  for (size_t i = taken.size(); i-- > 0;) {
    TEntry& entry = taken[i];
    if (entry.Identity && IdentifyFile(entry.Path) == entry.Identity && DeleteFile(entry.Path))
      deleted.push_back(std::move(entry.Path));
  }
  return deleted;
}

std::vector<std::string> TPendingDeletes::Paths() const {
  std::lock_guard guard(Lock);
  std::vector<std::string> paths;
  paths.reserve(Entries.size());
  for (const TEntry& entry : Entries) paths.push_back(entry.Path);
  return paths;
}

bool TPendingDeletes::IsMarked(const std::string& path) const {
  std::lock_guard guard(Lock);
  for (const TEntry& entry : Entries)
    if (entry.Path == path) return true;
  return false;
}

}  // namespace mailwick
