// The program data most targets work on: settings, logs, blacklists and the
// store over one program folder, with a main-window link nobody listens on.
#pragma once

#include <string>

#include "core/blacklists.h"
#include "core/logs.h"
#include "core/mail_store.h"
#include "core/main_window.h"
#include "core/settings.h"
#include "platform/files.h"

namespace mailwick::fuzz {

struct TStoreFixture {
  // `folder` ends with "/"; it is created.
  explicit TStoreFixture(const std::string& folder)
      : Folder((CreateFolders(folder), folder)),
        Settings(Folder, Folder + "mailwick.ini", Link),
        Logs(Folder, Settings, Link),
        Blacklists(Folder),
        Store(Folder, Settings, Logs, Blacklists) {}

  std::string Folder;
  TMainWindowLink Link;
  TSettings Settings;
  TLogs Logs;
  TBlacklists Blacklists;
  TMailStore Store;
};

}  // namespace mailwick::fuzz
