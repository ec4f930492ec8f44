// Which message file the admin site's "file" and "filename" values name.
// The values come back from the browser, so they are taken as a request,
// not as a path: only a "*.msg" file directly inside an account's inbound or
// outbound folder, the relay folder or the spam folder is ever shown or
// deleted; anything else counts as a file that does not exist.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/settings.h"

namespace mailwick {

// The full path of the message the value names, when the value has one of
// the forms the site's own links use: "<address>/inbound/<name>.msg",
// "<address>/outbound/<name>.msg", "/relay/<name>.msg", "/spam/<name>.msg"
// (the address one of the accounts', in any case; repeated "/" are one).
// The file itself need not exist.
std::optional<std::string> AdminMessagePath(const TSettings& settings, std::string_view file);

// The folder name of the account whose address is `address` (in any case):
// that account's own address, when it can name a folder below the program
// folder at all.
std::optional<std::string> AccountFolderName(const TSettings& settings, std::string_view address);

// The folder part of a file value: up to and including its last "/".
std::string FolderPartOf(std::string_view file);

}  // namespace mailwick
