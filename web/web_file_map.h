// Which file of the web root a document names. Pure path logic with one
// look at the file system (file or folder), kept apart from the server so
// the refusals can be checked case by case.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mailwick {

inline constexpr std::string_view kWebIndexFile = "index.htm";

// "/" and folders give their index.htm; an existing file gives itself.
// Refused (no file): a ".." segment, a NUL byte, or an empty web root, which
// would otherwise hand out the whole file system from "/".
std::optional<std::string> MapDocumentToFile(std::string_view webroot, std::string_view document);

}  // namespace mailwick
