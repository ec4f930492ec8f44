// The desktop shell's "open" of an address or a file: hands it to xdg-open,
// detached, without waiting for or checking the outcome.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mailwick {

// The first executable file named `program` in the colon-separated `searchPath`.
std::optional<std::string> FindProgramInPath(std::string_view program, std::string_view searchPath);

// Starts xdg-open (looked up in PATH) with `target` in a session of its own;
// nothing happens when there is none. The child is reaped when it ends, so it
// never lingers as a zombie. True when a child was started.
bool ShellOpen(const std::string& target);

}  // namespace mailwick
