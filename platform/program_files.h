// Where the program keeps everything: the folder of its executable. Code
// below the shell takes these paths as parameters, so tests can run the
// whole program in a temporary folder.
#pragma once

#include <string>
#include <string_view>

namespace mailwick {

// Full path of the running executable (/proc/self/exe). Throws TFileError.
std::string ExecutablePath();

// The folder of `executablePath` with a trailing "/".
std::string ProgramFolderOf(std::string_view executablePath);

// The executable's file name with its extension replaced by ".ini", or with
// ".ini" appended when it has none: mailwick -> mailwick.ini.
std::string SettingsFileNameOf(std::string_view executablePath);

}  // namespace mailwick
