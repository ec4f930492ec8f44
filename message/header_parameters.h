// Parameters of structured header values such as
//   Content-Type: multipart/mixed; boundary="=_next"; charset=utf-8
#pragma once

#include <string>
#include <string_view>

namespace mailwick {

// The value of parameter `name` (case-insensitive) in a header value: the
// text after the name and its "=" (blanks around the "=" allowed), up to the
// closing quote when quoted, else up to ";" and trimmed. Only whole parameter
// names count, so "name" is not found inside "filename". Empty when absent.
std::string HeaderParameter(std::string_view value, std::string_view name);

// The first ";"-separated item of a header value, trimmed: "attachment" of
// "attachment; filename=a.txt".
std::string HeaderFirstItem(std::string_view value);

}  // namespace mailwick
