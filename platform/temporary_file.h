// A file of bytes in the system's temporary folder ($TMPDIR, else /tmp) that
// lives exactly as long as its owner: created whole with a name no other file
// has, removed when the object is destroyed.
#pragma once

#include <string>
#include <string_view>

namespace mailwick {

class TTemporaryFile {
 public:
  // Writes `bytes` to a new file "<prefix>XXXXXX" (readable by the owner
  // only). Throws TFileError; no file is left behind then.
  TTemporaryFile(std::string_view prefix, std::string_view bytes);
  ~TTemporaryFile();
  TTemporaryFile(const TTemporaryFile&) = delete;
  TTemporaryFile& operator=(const TTemporaryFile&) = delete;

  const std::string& Path() const { return FilePath; }
  std::string ReadAll() const;  // throws TFileError

 private:
  std::string FilePath;
};

// The system's temporary folder, without a trailing "/".
std::string TemporaryFolder();

}  // namespace mailwick
