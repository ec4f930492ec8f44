// A new file written and synced before it has a name a reader would look
// for, then given its final name without ever replacing another. Writers
// prepare their file outside any folder lock, so the slow part -- the data
// sync -- runs for many writers at once; only naming needs the lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mailwick {

class TPreparedFile {
 public:
  // Writes `bytes` into a new file in `folder` that has no name yet where the
  // system offers that (O_TMPFILE), else a temporary name that matches no
  // store pattern, and syncs it. Throws TFileError.
  TPreparedFile(const std::string& folder, std::string_view bytes);
  // A file never named is gone with its descriptor; a temporary name is removed.
  ~TPreparedFile();
  TPreparedFile(const TPreparedFile&) = delete;
  TPreparedFile& operator=(const TPreparedFile&) = delete;

  // Gives the file the name `path` (in the same folder). False when the name
  // is taken; nothing is replaced then and the file can be named again.
  // Throws TFileError on any other failure. The folder is not synced.
  bool LinkAs(const std::string& path);
  uint64_t Inode() const { return InodeNumber; }

 private:
  void Release();

  int Descriptor = -1;
  std::string TemporaryPath;  // empty: an unnamed file
  bool Linked = false;
  uint64_t InodeNumber = 0;
};

}  // namespace mailwick
