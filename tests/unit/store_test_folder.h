// A fresh program folder under /tmp for one test, removed with everything in
// it when the test ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/blacklists.h"
#include "core/logs.h"
#include "core/mail_store.h"
#include "core/main_window.h"
#include "core/settings.h"
#include "platform/files.h"

namespace mailwick {

class TTestFolder {
 public:
  TTestFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mailwick-store-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    Root = pattern + "/";
  }
  ~TTestFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(Root, ignored);
  }
  TTestFolder(const TTestFolder&) = delete;
  TTestFolder& operator=(const TTestFolder&) = delete;

  // With a trailing "/", as the program folder is passed around.
  const std::string& Path() const { return Root; }

  void Write(const std::string& relative, const std::string& bytes) const {
    const std::string path = Root + relative;
    CreateFolders(FolderOf(path));
    WriteFileDurably(path, bytes, TWriteMode::Replace);
  }
  std::string Read(const std::string& relative) const { return ReadWholeFile(Root + relative); }
  bool Exists(const std::string& relative) const { return FileExists(Root + relative); }

 private:
  std::string Root;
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
