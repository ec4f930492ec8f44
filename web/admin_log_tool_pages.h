// The admin site's log pages and its network tools: whois, the mail
// exchangers of a domain and the host name of an address. A log page is
// also the text the status page counts its statistics from. The tool
// results are bare text for the whole response body, without a frame.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/logs.h"
#include "web/admin_context.h"

namespace mailwick {

// "Local Mail Delivery Log", ... ; nothing for a name that is no log's
// (names compared exactly, lower case).
std::optional<std::string> LogTitle(std::string_view name);

// The log's file, then its lines not yet flushed, oldest first, each line
// followed by "<BR>"; empty for an unknown name.
std::string LogPage(const TAdminContext& context, std::string_view name);

std::string ToolsPage(const TAdminContext& context);

// The whois server's answer with every LF as "<BR>", or the failure's text.
std::string WhoisResult(const TAdminContext& context, std::string_view query);
// "Domain Name: " and one "Server: " line per record of the reply, or the
// resolver's failure text.
std::string MailExchangerResult(const TAdminContext& context, std::string_view domain);
// The host name of the address, or the look-up's "Error: " text.
std::string ReverseLookupResult(std::string_view address);

}  // namespace mailwick
