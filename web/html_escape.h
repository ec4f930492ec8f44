// Text that goes into the admin site's pages. Everything a page shows comes
// from outside (mail headers, log lines, account fields), so each value is
// escaped on its way in; only the fixed markup is written raw.
#pragma once

#include <string>
#include <string_view>

namespace mailwick {

// & < > " ' as character references, so a value can stand in element text
// and in a quoted attribute alike.
std::string HTMLEscape(std::string_view text);

// A value for the query of a link the site builds (account names, message
// files): every byte that URL decoding would alter or that would end the
// value ("+", "%", "&", "#", blanks, controls, non-ASCII) as %XX. Letters,
// digits and - . _ ~ @ / : stay, so ordinary addresses read as they are.
std::string QueryValueEncode(std::string_view text);

}  // namespace mailwick
