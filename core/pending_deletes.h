// The process-wide list of message files marked for deletion: POP3 DELE marks
// inbound files, the delivery cycle marks sent outbound files, and the owner
// of a folder later carries out the marks that lie in it.
//
// Inbound folders are renumbered while marks wait, so a path alone may come
// to name another message. Each mark therefore remembers which file its path
// named when it was made, and only that file is ever deleted.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace mailwick {

class TPendingDeletes {
 public:
  // Appends `path`, noting the file it names now (a path that names nothing
  // is kept in the list but will delete nothing).
  void Mark(const std::string& path);
  // The same, for a caller that has identified the file already.
  void Mark(const std::string& path, const TFileIdentity& identity);

  // Walks the list from its last entry to its first; every entry whose path
  // begins with `prefix` (exact comparison; pass a folder with its trailing
  // "/") is removed, and its file is deleted when the path still names the
  // file that was marked. Returns the paths actually deleted.
  //
  // For an inbound folder, call it with that folder's lock held (the store's
  // LockFolder) so no renumbering moves files between the check and the delete.
  std::vector<std::string> CarryOut(const std::string& prefix);

  std::vector<std::string> Paths() const;  // in marking order
  bool IsMarked(const std::string& path) const;

 private:
  struct TEntry {
    std::string Path;
    std::optional<TFileIdentity> Identity;
  };

  mutable std::mutex Lock;
  std::vector<TEntry> Entries;
};

}  // namespace mailwick
