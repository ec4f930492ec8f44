/*
 * Pulls parts out of structured header values such as Content-Type: the value of a named
 * parameter, and the item before the first parameter.
 */
#include "message/header_parameters.h"

#include "core/text.h"

namespace mailwick {

namespace {

bool IsNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '*' || c == '.';
}

// CR and LF count as blanks here, so blanks around "=" are skipped even when they include a line
// break.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string HeaderParameter(std::string_view value, std::string_view name) {
  std::string upper = UpperCase(value);
  std::string wanted = UpperCase(name);
  for (size_t at = upper.find(wanted); at != std::string::npos; at = upper.find(wanted, at + 1)) {
    // The match must start a name, so "charset" is not found inside "xcharset"; a match with no
    // "=" after it is skipped and the search goes on.
    if (at > 0 && IsNameCharacter(value[at - 1])) continue;
    size_t i = at + wanted.size();
    while (i < value.size() && IsBlank(value[i])) ++i;
    if (i >= value.size() || value[i] != '=') continue;
    ++i;
    while (i < value.size() && IsBlank(value[i])) ++i;
    std::string_view rest = value.substr(i);
    if (!rest.empty() && rest[0] == '"') {
      rest.remove_prefix(1);
      // A quoted value runs to the next quote, with no escape handling; without a closing quote
      // the rest of the value is returned.
      return std::string(rest.substr(0, rest.find('"')));
    }
    return Trim(rest.substr(0, rest.find(';')));
  }
  return "";
}

// For example, "text/plain; charset=x" gives "text/plain".
std::string HeaderFirstItem(std::string_view value) { return Trim(value.substr(0, value.find(';'))); }

}  // namespace mailwick
