// The settings values and the account table, read by every thread.
// Readers always see one whole table: the values and accounts live in an
// immutable snapshot that a load or an edit replaces under a lock, and every
// look-up hands out copies.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/main_window.h"

namespace mailwick {

struct TClientRec {
  std::string address;
  std::string pophost;
  int32_t popport = 0;
  std::string username;
  std::string password;
  bool operator==(const TClientRec&) const = default;
};

struct TSettingsValues {
  // [general]
  int32_t delivertimer = 300;
  int32_t statusrefresh = 120;
  bool debug = false;
  std::string dnshost;
  std::string domain;
  int32_t daystokeeplogs = 30;
  // [services]
  bool deliver = false;
  bool retrieve = false;
  bool pop = true;
  bool smtp = true;
  bool relay = false;
  bool sendrelayabuse = false;
  bool web = false;
  std::string webroot;
  uint16_t webport = 80;
  bool operator==(const TSettingsValues&) const = default;
};

// One "clients" line: address;pophost;popport;username;password, where the
// password takes whatever remains (it may hold ";").
TClientRec ParseClientLine(std::string_view value);
std::string FormatClientLine(const TClientRec& client);

// True when the first occurrence of `domain` in `address` ends exactly at its
// end (case-sensitive); an empty domain makes no address local.
bool InLocalDomain(std::string_view address, std::string_view domain);

class TSettings {
 public:
  // `programFolder` ends with "/"; `settingsFile` is the full path of the INI.
  TSettings(std::string programFolder, std::string settingsFile, const TMainWindowLink& mainWindow);

  const std::string& ProgramFolder() const { return Folder; }
  const std::string& SettingsFile() const { return IniPath; }

  TSettingsValues Values() const;
  std::vector<TClientRec> Clients() const;
  bool Debug() const { return Values().debug; }

  // In-memory changes made by the admin site before it calls SaveSettings.
  void SetValues(const TSettingsValues& values);
  void SetClients(std::vector<TClientRec> clients);

  std::optional<TClientRec> FindClientByUser(std::string_view username) const;
  std::optional<TClientRec> FindClientByAddress(std::string_view address) const;
  bool InLocalDomain(std::string_view address) const;

  // Throws on a "webport" outside 0..65535 (after the values read before it
  // took effect) and on an unreadable file.
  void LoadSettings();
  // Throws when the file cannot be written; the later steps are then skipped.
  void SaveSettings();

  // The settings-file watcher is stopped before a save writes the file and
  // started anew after it, so the program's own write triggers no reload.
  void SetSaveHooks(std::function<void()> beforeWrite, std::function<void()> afterWrite);

 private:
  struct TSnapshot {
    TSettingsValues Values;
    std::vector<TClientRec> Clients;
  };

  std::shared_ptr<const TSnapshot> Current() const;
  void Publish(std::shared_ptr<const TSnapshot> snapshot);
  void CreateAccountFolders(const std::vector<TClientRec>& clients) const;
  void WriteSettingsFile();

  const std::string Folder;
  const std::string IniPath;
  const TMainWindowLink& MainWindow;

  mutable std::mutex SnapshotLock;
  std::shared_ptr<const TSnapshot> Snapshot;
  std::mutex SaveLock;      // a whole save, the watcher's stop and start included
  std::mutex LoadSaveLock;  // a load and a save never run at once
  std::mutex HookLock;
  std::function<void()> BeforeWrite;
  std::function<void()> AfterWrite;
};

}  // namespace mailwick
