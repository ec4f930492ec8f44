#include "platform/message_box.h"

#include <unistd.h>

#include <cerrno>

namespace mailwick {

std::string MessageBoxLine(std::string_view text) {
  std::string line = "Mailwick: ";
  // One report, one line: a text with line breaks would read as several.
  for (char c : text) line += (c == '\r' || c == '\n') ? ' ' : c;
  return line + "\n";
}

void ShowErrorMessage(std::string_view text) {
  // One write, so reports from several threads never interleave.
  const std::string line = MessageBoxLine(text);
  size_t written = 0;
  while (written < line.size()) {
    ssize_t put = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    written += static_cast<size_t>(put);
  }
}

}  // namespace mailwick
