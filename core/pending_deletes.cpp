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
  std::vector<std::string> deleted;
  std::lock_guard guard(Lock);
  auto inFolder = [&](const TEntry& entry) { return entry.Path.compare(0, prefix.size(), prefix) == 0; };
  for (size_t i = Entries.size(); i-- > 0;) {
    const TEntry& entry = Entries[i];
    if (!inFolder(entry)) continue;
    if (entry.Identity && IdentifyFile(entry.Path) == entry.Identity && DeleteFile(entry.Path))
      deleted.push_back(entry.Path);
  }
  // One pass for the removal: a session that marked a whole large inbound
  // must not pay for every mark with a move of all the others.
  Entries.erase(std::remove_if(Entries.begin(), Entries.end(), inFolder), Entries.end());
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
