/*
 * Makes the given executable start at login by writing a desktop entry named Mailwick.desktop into
 * the user's autostart folder. The folder comes from an absolute XDG_CONFIG_HOME, else from HOME,
 * else from the password database; the path is quoted for the Exec key before the folders are
 * created and the file replaced.
 */
#include "platform/autostart.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "platform/files.h"

namespace mailwick {

namespace {

constexpr std::string_view kEntryName = "Mailwick.desktop";
constexpr std::string_view kReservedInExec = " \t\n\"'\\><~|&;$*?#()`";
constexpr std::string_view kEscapedInQuotes = "\"`$\\";

bool Usable(const char* value) { return value != nullptr && value[0] != '\0'; }

std::string HomeFromPasswordFile() {
  passwd entry;
  passwd* found = nullptr;
  // If the record needs more than 16384 bytes, getpwuid_r fails and the result is empty.
  std::string buffer(16384, '\0');
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      !Usable(found->pw_dir))
    return "";
  return found->pw_dir;
}

}  // namespace

std::string AutostartFolder(const char* xdgConfigHome, const char* home) {
  // A relative XDG_CONFIG_HOME is ignored; HOME "/home/u" then gives "/home/u/.config/autostart/".
  if (Usable(xdgConfigHome) && xdgConfigHome[0] == '/') return std::string(xdgConfigHome) + "/autostart/";
  if (Usable(home)) return std::string(home) + "/.config/autostart/";
  throw std::runtime_error("No home folder for the autostart entry");
}

std::string DesktopExecArgument(std::string_view argument) {
  // An empty path or one with a reserved character is quoted; '%' is doubled in either case.
  const bool quote = argument.empty() || argument.find_first_of(kReservedInExec) != std::string_view::npos;
  std::string quoted;
  if (quote) quoted += '"';
  for (char c : argument) {
    if (quote && kEscapedInQuotes.find(c) != std::string_view::npos) quoted += '\\';
    if (c == '%') quoted += '%';  // field codes start with '%'
    quoted += c;
  }
  if (quote) quoted += '"';

  // The quoting above is read after the string-value escapes are undone.
  std::string value;
  // Escapes the quoted text again as a string value: a"b becomes "a\"b" above, then "a\\"b" here.
  for (char c : quoted) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

std::string AutostartEntryText(std::string_view executablePath) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Mailwick\n"
         "Exec=" +
         DesktopExecArgument(executablePath) + "\n";
}

void RegisterAutostart(const std::string& executablePath) {
  std::string home;
  const char* homeVariable = std::getenv("HOME");
  // The password database is asked only when HOME is unset or empty.
  if (!Usable(homeVariable)) home = HomeFromPasswordFile();
  const std::string folder = AutostartFolder(std::getenv("XDG_CONFIG_HOME"), Usable(homeVariable) ? homeVariable : home.c_str());
  CreateFolders(folder);
  WriteFileDurably(folder + std::string(kEntryName), AutostartEntryText(executablePath), TWriteMode::Replace);
}

}  // namespace mailwick
