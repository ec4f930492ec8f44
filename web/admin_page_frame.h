// The opening every page of the admin site shares: head (with the reload
// interval on the pages that follow live data), body colour and menu line.
#pragma once

#include <string>

#include "core/settings.h"

namespace mailwick {

enum class TPageRefresh { Off, On };
enum class TPageMenu { Off, On };

std::string PageHeader(const TSettingsValues& values, TPageRefresh refresh, TPageMenu menu);

}  // namespace mailwick
