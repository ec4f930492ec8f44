/*
 * Creates a uniquely named file in the temporary folder, writes the given bytes and closes it; the
 * destructor unlinks it and ReadAll reads it back by path. A failed write or close removes the
 * file before throwing.
 */
#include "platform/temporary_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/file_error.h"
#include "platform/files.h"

namespace mailwick {

std::string TemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  // An unset or empty TMPDIR gives /tmp; trailing slashes are then trimmed, keeping a lone "/", so
  // "/tmp//" becomes "/tmp".
  std::string path = folder && *folder ? folder : "/tmp";
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

TTemporaryFile::TTemporaryFile(std::string_view prefix, std::string_view bytes) {
  std::string pattern = TemporaryFolder() + "/" + std::string(prefix) + "XXXXXX";
  // mkstemp replaces the six X's in place and creates the file, so `pattern` then holds its real
  // name.
  int descriptor = ::mkstemp(pattern.data());
  if (descriptor < 0) ThrowFileError(pattern);
  FilePath = pattern;
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t count = ::write(descriptor, bytes.data() + written, bytes.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      // Saved first, as close and unlink may change errno.
      int error = errno;
      ::close(descriptor);
      ::unlink(FilePath.c_str());
      ThrowFileError(FilePath, error);
    }
    written += static_cast<size_t>(count);
  }
  if (::close(descriptor) != 0) {
    int error = errno;
    ::unlink(FilePath.c_str());
    ThrowFileError(FilePath, error);
  }
}

TTemporaryFile::~TTemporaryFile() { ::unlink(FilePath.c_str()); }

std::string TTemporaryFile::ReadAll() const { return ReadWholeFile(FilePath); }

}  // namespace mailwick
