// The admin site's pages of what the server holds and has done: the status
// page with mailbox totals and per-service statistics, the mailboxes page,
// the three message lists and the message view with its action form.
#pragma once

#include <string>
#include <string_view>

#include "web/admin_context.h"

namespace mailwick {

std::string StatusPage(const TAdminContext& context);
std::string MailboxesPage(const TAdminContext& context);

// `account` is an account's address, which names its folders.
std::string InboundList(const TAdminContext& context, std::string_view account);
// The relay list when `account` is "relay" in any case.
std::string OutboundList(const TAdminContext& context, std::string_view account);
std::string RelayList(const TAdminContext& context);

// `file` is the message's path relative to the program folder as the lists
// link it; empty when it names no message file the site may show.
std::string MessageView(const TAdminContext& context, std::string_view file);

// E(x) of the message view: "<" as "(" and ">" as ")".
std::string BracketsToParentheses(std::string_view text);

}  // namespace mailwick
