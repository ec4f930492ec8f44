/*
 * Maps a message file named by the browser to a path under the program folder. Only
 * "relay/<name>", "spam/<name>" and "<account>/inbound/<name>" or "<account>/outbound/<name>" are
 * accepted. The account part is resolved through the settings to that account's own stored
 * address.
 */
#include "web/admin_message_files.h"

#include <vector>

#include "core/mail_store.h"
#include "core/text.h"

namespace mailwick {

namespace {

std::vector<std::string> PathSegments(std::string_view file) {
  std::vector<std::string> segments;
  // Empty segments are dropped, so "/relay//x.msg" and "relay/x.msg" give the same path.
  for (std::string& segment : SplitText(file, '/'))
    if (!segment.empty()) segments.push_back(std::move(segment));
  return segments;
}

bool IsMessageFileName(std::string_view name) {
  // The name must be longer than the extension, so the bare extension alone is refused.
  return name.size() > kMessageExtension.size() && name.ends_with(kMessageExtension) &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

std::optional<std::string> AdminMessagePath(const TSettings& settings, std::string_view file) {
  const std::vector<std::string> segments = PathSegments(file);
  if (segments.empty() || !IsMessageFileName(segments.back())) return std::nullopt;
  const std::string& name = segments.back();

  if (segments.size() == 2 && (segments[0] == "relay" || segments[0] == "spam"))
    return settings.ProgramFolder() + segments[0] + "/" + name;

  if (segments.size() == 3 && (segments[1] == "inbound" || segments[1] == "outbound")) {
    std::optional<std::string> account = AccountFolderName(settings, segments[0]);
    // An address that no account has gives nothing.
    if (!account) return std::nullopt;
    return settings.ProgramFolder() + *account + "/" + segments[1] + "/" + name;
  }
  return std::nullopt;
}

std::optional<std::string> AccountFolderName(const TSettings& settings, std::string_view address) {
  // The account's own address names the folder, so no value from the
  // browser can step outside the account folders whatever it holds.
  std::optional<TClientRec> client = settings.FindClientByAddress(address);
  // Even a stored address is refused when it is empty, "." or "..", or holds a slash or NUL, so it
  // can only name a single folder level.
  if (!client || client->address.empty() || client->address == "." || client->address == ".." ||
      client->address.find('/') != std::string::npos || client->address.find('\0') != std::string::npos)
    return std::nullopt;
  return client->address;
}

std::string FolderPartOf(std::string_view file) {
  // Keeps the trailing slash: "ann/inbound/x.msg" gives "ann/inbound/", and a name without a slash
  // gives an empty string.
  size_t slash = file.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(file.substr(0, slash + 1));
}

}  // namespace mailwick
