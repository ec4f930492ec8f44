// File-system operations as the rest of the program needs them on Linux:
// listings sorted by name, renames that never replace, and whole-file writes
// that appear at their final name complete and durable, or not at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mailwick {

// Thrown for every failed file-system call; the text carries the path and
// the system's own message.
struct TFileError;  // platform/file_error.h

struct TFolderEntry {
  std::string Name;
  uint64_t Size = 0;
  bool IsFolder = false;
};

// Entries of `folder` whose names end in `suffix` (empty: all entries),
// sorted by name in byte order. A missing folder lists as empty.
std::vector<TFolderEntry> ListFolder(const std::string& folder, const std::string& suffix = "");

bool FileExists(const std::string& path);    // a regular file (or link to one)
bool FolderExists(const std::string& path);
// Creates the folder and its missing parents; false when that fails.
bool CreateFolders(const std::string& path);

std::string ReadWholeFile(const std::string& path);  // throws TFileError
std::optional<std::string> TryReadWholeFile(const std::string& path);
// The whole content of a regular file, read with as few calls as its size
// allows; std::nullopt when the path names no regular file (missing, a
// folder, a device). Throws TFileError when an existing file cannot be read.
struct TFileIdentity;
// With `identity`, also what IdentifyFile would give, read from the same
// open file, so it describes exactly the bytes returned.
std::optional<std::string> ReadRegularFile(const std::string& path, TFileIdentity* identity = nullptr);

enum class TWriteMode { CreateNew, Replace };

// Writes `bytes` under a temporary name in the same folder, syncs it, then
// renames it to `path` (CreateNew: fails with EEXIST instead of replacing)
// and syncs the folder. Throws TFileError; no partial file is left behind.
void WriteFileDurably(const std::string& path, const std::string& bytes, TWriteMode mode);

// Rename that fails when `to` exists; false on any failure.
bool RenameNoReplace(const std::string& from, const std::string& to);
bool DeleteFile(const std::string& path);  // false when it could not be removed
void SyncFolder(const std::string& folder);

// What tells later whether a path still names the same file. Device and
// inode alone do not: a file system hands a freed inode to the next new file
// at once, so a message deleted and another written at its path look alike.
// The inode's generation (where the file system keeps one) and the content's
// modification time tell them apart; message files are never changed in
// place, and a rename keeps both.
struct TFileIdentity {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  uint64_t Generation = 0;  // 0 where the file system reports none
  int64_t ModifiedSeconds = 0;
  int64_t ModifiedNanoseconds = 0;
  bool operator==(const TFileIdentity&) const = default;
};
std::optional<TFileIdentity> IdentifyFile(const std::string& path);
// The same, but only for a regular file (or a link to one).
std::optional<TFileIdentity> IdentifyRegularFile(const std::string& path);
// Whether `path` names a regular file with the device, inode and modification
// time of `identity`. One stat(), without the generation (which takes the
// file opened): for a quick check where IdentifyFile's full one follows
// before anything is deleted.
bool LooksLikeRegularFile(const std::string& path, const TFileIdentity& identity);

std::string FolderOf(const std::string& path);  // up to and without the last '/'

}  // namespace mailwick
