// What the admin site's dispatcher and page builders work on: the shared
// program data they read and change, and where the network look-ups go.
// Everything is passed in, so tests run the whole site over a temporary
// program folder and look-up servers of their own on loopback.
#pragma once

#include <cstdint>
#include <string>

#include "core/blacklists.h"
#include "core/logs.h"
#include "core/mail_store.h"
#include "core/main_window.h"
#include "core/settings.h"
#include "delivery/dns_resolver.h"

namespace mailwick {

inline constexpr const char* kDefaultWhoisHost = "whois.internic.net";
inline constexpr uint16_t kWhoisPort = 43;

struct TAdminTools {
  std::string WhoisHost = kDefaultWhoisHost;
  uint16_t WhoisPort = kWhoisPort;
  uint16_t DNSPort = kDNSPort;  // the server itself is the setting "dnshost"
};

struct TAdminContext {
  TSettings& Settings;
  TLogs& Logs;
  TMailStore& Store;
  TBlacklists& Blacklists;
  const TMainWindowLink& MainWindow;
  TAdminTools Tools;

  const std::string& ProgramFolder() const { return Settings.ProgramFolder(); }
};

}  // namespace mailwick
