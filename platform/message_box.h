// The message box of a program without a desktop: one line on standard
// error, "Mailwick: " + the text.
#pragma once

#include <string>
#include <string_view>

namespace mailwick {

std::string MessageBoxLine(std::string_view text);  // "Mailwick: " + text + "\n"
void ShowErrorMessage(std::string_view text);

}  // namespace mailwick
