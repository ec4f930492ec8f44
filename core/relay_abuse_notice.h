// The answer to a refused relay attempt: a plain-text notice to the sender
// and, when the client's address has a reverse host name, one to "abuse@"
// that host. Both are queued in the postmaster's outbound folder, from which
// the delivery cycle sends them like any other outbound mail.
#pragma once

#include <string>
#include <string_view>

#include "core/logs.h"
#include "core/mail_store.h"
#include "core/settings.h"
#include "platform/reverse_lookup.h"

namespace mailwick {

// The two notice texts as stored, every line ended by CR LF.
std::string SenderRelayNoticeText(std::string_view domain, std::string_view senderAddress, std::string_view date);
std::string AbuseRelayNoticeText(std::string_view domain, std::string_view host, std::string_view senderAddress,
                                 std::string_view date);

// Never fails to its caller: a failure ends the routine and is written to
// the "local" log; notices saved before it stay.
void SendRelayAbuseNotice(std::string_view senderAddress, std::string_view clientIP, const TSettings& settings,
                          TLogs& logs, TMailStore& store, const TReverseLookup& reverseLookup = ReverseLookup);

}  // namespace mailwick
