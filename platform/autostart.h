// Starting the program with the desktop session: the XDG autostart entry
// $XDG_CONFIG_HOME/autostart/Mailwick.desktop (default ~/.config/autostart/).
#pragma once

#include <string>
#include <string_view>

namespace mailwick {

// The folder of the entry for the given environment values (null or empty
// when unset). A relative XDG_CONFIG_HOME is ignored, as the XDG base
// directory rules require. Throws std::runtime_error when neither gives a folder.
std::string AutostartFolder(const char* xdgConfigHome, const char* home);

// One Exec argument written by the Desktop Entry rules: quoted when it holds
// a reserved character, '%' doubled, then escaped as a string value.
std::string DesktopExecArgument(std::string_view argument);

// The whole entry: type Application, Name=Mailwick, Exec= the executable.
std::string AutostartEntryText(std::string_view executablePath);

// Writes (or rewrites) the entry for this user. Throws TFileError or
// std::runtime_error when it cannot.
void RegisterAutostart(const std::string& executablePath);

}  // namespace mailwick
