// The admin site's configuration pages: options (service switches and
// general values), the account list, and the forms that edit and create an
// account. Their forms post back to the address they were loaded from.
#pragma once

#include <string>
#include <string_view>

#include "web/admin_context.h"

namespace mailwick {

std::string OptionsPage(const TAdminContext& context);
std::string AccountsPage(const TAdminContext& context);
// The first account whose user name is `name` (any case); an empty record
// when there is none. The form's "account" field and the delete link keep
// `name` as requested.
std::string EditAccountPage(const TAdminContext& context, std::string_view name);
std::string NewAccountPage(const TAdminContext& context);

}  // namespace mailwick
