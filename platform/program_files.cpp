/*
 * Works out the program's paths: ExecutablePath reads the /proc/self/exe link, and the other two
 * cut a given path into its folder or a settings file name by string work alone, touching no file.
 */
#include "platform/program_files.h"

#include <unistd.h>

#include <climits>

#include "platform/file_error.h"

namespace mailwick {

namespace {

constexpr const char* kSelfLink = "/proc/self/exe";

std::string_view BaseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string ExecutablePath() {
  std::string path(PATH_MAX, '\0');
  ssize_t length = ::readlink(kSelfLink, path.data(), path.size());
  if (length < 0) ThrowFileError(kSelfLink);
  // readlink truncates without saying so; a result that fills the whole buffer may be cut short,
  // so it is refused.
  if (static_cast<size_t>(length) == path.size()) ThrowFileError(kSelfLink, ENAMETOOLONG);
  path.resize(static_cast<size_t>(length));
  return path;
}

std::string ProgramFolderOf(std::string_view executablePath) {
  size_t slash = executablePath.rfind('/');
  // A bare name such as "mailwick" lies in the current folder.
  if (slash == std::string_view::npos) return "./";
  return std::string(executablePath.substr(0, slash + 1));
}

std::string SettingsFileNameOf(std::string_view executablePath) {
  std::string_view name = BaseName(executablePath);
  // A leading dot names a hidden file, not an extension.
  size_t dot = name.rfind('.');
  // "mail.exe" gives "mail.ini", while ".mailwick" keeps its dot and gives ".mailwick.ini".
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return std::string(name) + ".ini";
}

}  // namespace mailwick
