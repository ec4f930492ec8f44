/*
 * Decides whether a received line belongs to this handler and strips the command word and its
 * delimiter.
 */
#include "net/command_handler.h"

#include "core/text.h"

namespace mailwick {

std::optional<std::string> TCommandHandler::Match(std::string_view line) const {
  if (!StartsWithText(line, Command)) return std::nullopt;
  std::string_view rest = line.substr(Command.size());
  if (CmdDelimiter == '\0') return std::string(rest);
  // A bare command word matches with no parameters: "QUIT" gives "".
  if (rest.empty()) return std::string();
  if (SameText(rest.substr(0, 1), std::string_view(&CmdDelimiter, 1))) return std::string(rest.substr(1));
  return std::nullopt;
}

}  // namespace mailwick
