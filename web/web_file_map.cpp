/*
 * Maps a decoded request path to a file under the web root. A path holding a NUL or a ".." segment
 * is refused before any file-system check.
 */
#include "web/web_file_map.h"

#include "core/text.h"
#include "platform/files.h"

namespace mailwick {

namespace {

bool LeavesTheRoot(std::string_view document) {
  if (document.find('\0') != std::string_view::npos) return true;
  for (const std::string& segment : SplitText(document, '/'))
    if (segment == "..") return true;
  return false;
}

}  // namespace

std::optional<std::string> MapDocumentToFile(std::string_view webroot, std::string_view document) {
  if (webroot.empty() || LeavesTheRoot(document)) return std::nullopt;
  std::string root(webroot);
  // The root's index is returned without checking that it exists, so the caller still has to test
  // the file.
  if (document == "/") return root + "/" + std::string(kWebIndexFile);
  std::string path = root + "/" + std::string(document);
  if (FileExists(path)) return path;
  if (FolderExists(path)) return path + "/" + std::string(kWebIndexFile);
  return std::nullopt;
}

}  // namespace mailwick
