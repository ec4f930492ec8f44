// A fresh program folder for one test, with a store over it.
#pragma once

#include <string>
#include <vector>

#include "core/blacklists.h"
#include "core/logs.h"
#include "core/mail_store.h"
#include "core/main_window.h"
#include "core/settings.h"
#include "platform/files.h"
#include "temp_folder.h"

namespace mailwick {

// Files are written as the store writes them (whole, under a temporary name)
// and Exists asks for a regular file, as message files are.
class TTestFolder : public testing::TTempFolder {
 public:
  void Write(const std::string& relative, const std::string& bytes) const {
    const std::string path = Path() + relative;
    CreateFolders(FolderOf(path));
    WriteFileDurably(path, bytes, TWriteMode::Replace);
  }
  bool Exists(const std::string& relative) const { return FileExists(Path() + relative); }
};

// A store over a test folder with the accounts given, their folders created.
struct TStoreSetup {
  explicit TStoreSetup(std::vector<TClientRec> clients = {}, bool debug = false)
      : Settings(Folder.Path(), Folder.Path() + "mailwick.ini", Link),
        Logs(Folder.Path(), Settings, Link),
        Blacklists(Folder.Path()),
        Store(Folder.Path(), Settings, Logs, Blacklists) {
    TSettingsValues values;
    values.debug = debug;
    Settings.SetValues(values);
    for (const TClientRec& client : clients) {
      CreateFolders(Store.InboundFolder(client.address));
      CreateFolders(Store.OutboundFolder(client.address));
    }
    Settings.SetClients(std::move(clients));
  }

  TTestFolder Folder;
  TMainWindowLink Link;
  TSettings Settings;
  TLogs Logs;
  TBlacklists Blacklists;
  TMailStore Store;
};

}  // namespace mailwick
