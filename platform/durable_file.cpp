/*
 * Writes content into a new inode and syncs it before any final name points at it, then names it
 * with a link that never replaces an existing entry. The constructor tries an unnamed O_TMPFILE
 * inode and falls back to an exclusive temporary name. LinkAs attaches the final name, and Release
 * drops the temporary name and the descriptor.
 */
#include "platform/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/file_error.h"

namespace mailwick {

namespace {

std::string TemporaryNameIn(const std::string& folder) {
  // The process id plus a process-wide counter keep names from different processes and threads
  // apart; O_EXCL below makes any clash fail instead of reusing a file.
  static std::atomic<uint64_t> counter{0};
  return folder + "/.new-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp";
}

void WriteAll(int descriptor, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    ssize_t put = ::write(descriptor, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      ThrowFileError(path);
    }
    bytes.remove_prefix(static_cast<size_t>(put));
  }
}

}  // namespace

TPreparedFile::TPreparedFile(const std::string& folder, std::string_view bytes) {
  const std::string where = folder.empty() ? "." : folder;
  Descriptor = ::open(where.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  // Only the three errors checked below mean the file system lacks unnamed files; any other
  // refusal is reported as it is.
  if (Descriptor < 0) {
    // File systems without unnamed files: a name no listing of "*.msg" shows.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) ThrowFileError(where);
    TemporaryPath = TemporaryNameIn(where);
    Descriptor = ::open(TemporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (Descriptor < 0) {
      int saved = errno;
      TemporaryPath.clear();
      ThrowFileError(where, saved);
    }
  }
  try {
    WriteAll(Descriptor, bytes, where);
    if (::fsync(Descriptor) != 0) ThrowFileError(where);
    struct stat info {};
    if (::fstat(Descriptor, &info) != 0) ThrowFileError(where);
    InodeNumber = static_cast<uint64_t>(info.st_ino);
  } catch (...) {
    // Removes the temporary name, if any, and closes the descriptor before the error goes on, so a
    // failed construction leaves no file behind.
    Release();
    throw;
  }
}

TPreparedFile::~TPreparedFile() { Release(); }

void TPreparedFile::Release() {
  if (!TemporaryPath.empty()) ::unlink(TemporaryPath.c_str());
  if (Descriptor >= 0) ::close(Descriptor);
  TemporaryPath.clear();
  Descriptor = -1;
}

bool TPreparedFile::LinkAs(const std::string& path) {
  if (Linked) return false;
  int result;
  if (TemporaryPath.empty()) {
    // linkat with AT_EMPTY_PATH needs a capability; the descriptor's /proc
    // entry names the same unnamed file to anyone.
    const std::string self = "/proc/self/fd/" + std::to_string(Descriptor);
    result = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
  } else {
    // link() refuses an existing target, so nothing is ever overwritten.
    result = ::link(TemporaryPath.c_str(), path.c_str());
  }
  if (result != 0) {
    // Linked stays false, so the caller may try another name with the same prepared file.
    if (errno == EEXIST) return false;
    ThrowFileError(path);
  }
  Linked = true;
  return true;
}

}  // namespace mailwick
