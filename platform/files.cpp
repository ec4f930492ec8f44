/*
 * Wraps Linux file calls: existence checks, folder creation, whole-file reads, durable writes,
 * non-replacing renames and file identities. Descriptors are held by a scoped owner that closes
 * them on every exit, thrown TFileError included. Durable writes sync the file, then link or
 * rename it, then sync its folder through SyncFolder.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "platform/file_error.h"

namespace mailwick {

namespace {

// Owns one descriptor and closes it when the scope ends, so every throw below leaves nothing open;
// a negative value owns nothing.
class TDescriptor {
 public:
  explicit TDescriptor(int fd) : Fd(fd) {}
  ~TDescriptor() {
    if (Fd >= 0) ::close(Fd);
  }
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;
  int Get() const { return Fd; }
  int Release() { return std::exchange(Fd, -1); }

 private:
  int Fd;
};

TFileIdentity IdentityOf(int fd, const struct stat& info) {
  TFileIdentity identity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino), 0,
                         static_cast<int64_t>(info.st_mtim.tv_sec), static_cast<int64_t>(info.st_mtim.tv_nsec)};
  // Declared long but written as an int by most file systems: room for both.
  long generation = 0;
  // The generation ioctl needs an open regular file; a descriptor of -1 or a failing ioctl leaves
  // Generation at 0.
  if (fd >= 0 && S_ISREG(info.st_mode) && ::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0)
    identity.Generation = static_cast<uint32_t>(static_cast<unsigned long>(generation));
  return identity;
}

std::string TemporaryNameFor(const std::string& path) {
  static std::atomic<uint64_t> counter{0};
  // The suffix keeps the temporary file in the same folder as path, so the later link or rename
  // stays on one file system.
  return path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

}  // namespace

bool FileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool FolderExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool CreateFolders(const std::string& path) {
  if (path.empty()) return false;
  std::string partial;
  size_t start = 0;
  // Creates each prefix ending before a slash, then the whole path. For "/a/b": "" is skipped,
  // then "/a" and "/a/b" are made; an existing prefix (EEXIST) is passed over.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    partial = path.substr(0, slash);
    if (!partial.empty() && ::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
    start = slash + 1;
  }
  // EEXIST also covers a file in a folder's place, so this final check confirms a folder is really
  // there.
  return FolderExists(path);
}

std::string ReadWholeFile(const std::string& path) {
  TDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) ThrowFileError(path);
  std::string bytes;
  char buffer[65536];
  while (true) {
    ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      ThrowFileError(path);
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  return bytes;
}

std::optional<std::string> TryReadWholeFile(const std::string& path) {
  try {
    return ReadWholeFile(path);
  } catch (const TFileError&) {
    return std::nullopt;
  }
}

std::optional<std::string> ReadRegularFile(const std::string& path, TFileIdentity* identity) {
  // Non-blocking, so a FIFO in a file's place cannot hold the reader.
  TDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.Get() < 0) {
    // A missing entry, a path through a non-folder, and ENXIO count as no regular file rather than
    // as an error.
    if (errno == ENOENT || errno == ENOTDIR || errno == ENXIO) return std::nullopt;
    ThrowFileError(path);
  }
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0) ThrowFileError(path);
  if (!S_ISREG(info.st_mode)) return std::nullopt;
  // One byte more than the size asks for: a read that comes back short has
  // met the end, so a file read at once needs no second call to see it.
  std::string bytes(static_cast<size_t>(info.st_size) + 1, '\0');
  size_t used = 0;
  while (true) {
    // Grows only when the last read filled the buffer, which means the file is longer than its
    // stat size said.
    if (used == bytes.size()) bytes.resize(bytes.size() * 2);
    ssize_t got = ::read(fd.Get(), bytes.data() + used, bytes.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      ThrowFileError(path);
    }
    used += static_cast<size_t>(got);
    // Example: a 10-byte file gets an 11-byte buffer; a read of 10 leaves used at 10, below 11,
    // and the loop ends. A file grown to 11 bytes or more fills the buffer, which then doubles to
    // 22 for the next read.
    if (got == 0 || used < bytes.size()) break;
  }
  bytes.resize(used);
  if (identity) *identity = IdentityOf(fd.Get(), info);
  return bytes;
}

void SyncFolder(const std::string& folder) {
  TDescriptor fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Get() >= 0) ::fsync(fd.Get());
}

void WriteFileDurably(const std::string& path, const std::string& bytes, TWriteMode mode) {
  const std::string temporary = TemporaryNameFor(path);
  {
    TDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd.Get() < 0) ThrowFileError(temporary);
    size_t written = 0;
    while (written < bytes.size()) {
      ssize_t put = ::write(fd.Get(), bytes.data() + written, bytes.size() - written);
      if (put < 0) {
        if (errno == EINTR) continue;
        int saved = errno;
        ::unlink(temporary.c_str());
        ThrowFileError(temporary, saved);
      }
      written += static_cast<size_t>(put);
    }
    if (::fsync(fd.Get()) != 0) {
      int saved = errno;
      ::unlink(temporary.c_str());
      ThrowFileError(temporary, saved);
    }
  }
  // CreateNew links, which fails with EEXIST when path exists, then drops the temporary name;
  // Replace renames, which swaps path for the new file in one step.
  if (mode == TWriteMode::CreateNew) {
    // link() refuses an existing target, so a message is never overwritten.
    if (::link(temporary.c_str(), path.c_str()) != 0) {
      int saved = errno;
      ::unlink(temporary.c_str());
      ThrowFileError(path, saved);
    }
    ::unlink(temporary.c_str());
  } else if (::rename(temporary.c_str(), path.c_str()) != 0) {
    int saved = errno;
    ::unlink(temporary.c_str());
    ThrowFileError(path, saved);
  }
  // Makes the new name itself durable; without this a crash could lose the entry even though the
  // data was synced.
  SyncFolder(FolderOf(path));
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  // When the old name cannot be removed, the new link is taken back so the file keeps just one
  // name.
  if (::unlink(from.c_str()) != 0) {
    ::unlink(to.c_str());
    return false;
  }
  return true;
}

bool DeleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

namespace {

std::optional<TFileIdentity> Identify(const std::string& path, bool regularOnly) {
  // One descriptor for every value, so they all describe the same inode.
  TDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat info {};
  // When open fails (no read permission, for one) the values come from stat on the path, and
  // Generation stays 0.
  if (file.Get() >= 0 ? ::fstat(file.Get(), &info) != 0 : ::stat(path.c_str(), &info) != 0) return std::nullopt;
  if (regularOnly && !S_ISREG(info.st_mode)) return std::nullopt;
  return IdentityOf(file.Get(), info);
}

}  // namespace

std::optional<TFileIdentity> IdentifyFile(const std::string& path) { return Identify(path, false); }

std::optional<TFileIdentity> IdentifyRegularFile(const std::string& path) { return Identify(path, true); }

bool LooksLikeRegularFile(const std::string& path, const TFileIdentity& identity) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  TFileIdentity seen = IdentityOf(-1, info);
  // The stored generation is copied in, so the comparison covers device, inode and modification
  // time only.
  seen.Generation = identity.Generation;
  return seen == identity;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  // "x" gives "", "/x" gives "/", "a/b" gives "a".
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace mailwick
