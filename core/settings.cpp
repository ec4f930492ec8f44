/*
 * Reads and writes the settings INI and keeps the values and account table in a shared immutable
 * snapshot. LoadSettings parses the general, services and clients sections and publishes them as a
 * new snapshot. The admin site edits in memory through SetValues or SetClients. SaveSettings then
 * runs the before-write hook, lets WriteSettingsFile write the current snapshot back and post
 * WM_APPLYSERVICES to the main window, and runs the after-write hook. SnapshotLock guards only the
 * pointer swap, LoadSaveLock keeps a load and a write apart, and SaveLock spans a whole save.
 */
#include "core/settings.h"

#include <stdexcept>

#include "core/ini_file.h"
#include "core/text.h"
#include "platform/files.h"

namespace mailwick {

namespace {

constexpr std::string_view kGeneral = "general";
constexpr std::string_view kServices = "services";
constexpr std::string_view kClients = "clients";

// Takes the text up to the first ";" and removes it with the ";"; when no
// ";" is left the piece is empty and nothing is removed.
std::string TakePiece(std::string& rest) {
  size_t semicolon = rest.find(';');
  if (semicolon == std::string::npos) return "";
  std::string piece = rest.substr(0, semicolon);
  rest.erase(0, semicolon + 1);
  return piece;
}

}  // namespace

TClientRec ParseClientLine(std::string_view value) {
  std::string rest(value);
  TClientRec client;
  // Example: "a@x;pop.x;110;bob;p;w" gives address a@x, pophost pop.x, port 110, user bob and
  // password "p;w". A short line "a@x;pop" gives address a@x, and because no ";" remains it also
  // gives an empty pophost and user, port 0 and password "pop".
  client.address = TakePiece(rest);
  client.pophost = TakePiece(rest);
  // A port that is missing, not a number, or outside 32 bits becomes 0.
  client.popport = ParseInt32(TakePiece(rest)).value_or(0);
  client.username = TakePiece(rest);
  client.password = rest;
  return client;
}

// The fields are written in the order ParseClientLine reads them, and the password goes last, so a
// ";" inside it survives a save and reload.
std::string FormatClientLine(const TClientRec& client) {
  return client.address + ";" + client.pophost + ";" + std::to_string(client.popport) + ";" + client.username + ";" +
         client.password;
}

bool InLocalDomain(std::string_view address, std::string_view domain) {
  if (domain.empty()) return false;
  size_t at = address.find(domain);
  return at != std::string_view::npos && at + domain.size() == address.size();
}

TSettings::TSettings(std::string programFolder, std::string settingsFile, const TMainWindowLink& mainWindow)
    : Folder(std::move(programFolder)),
      IniPath(std::move(settingsFile)),
      MainWindow(mainWindow),
      Snapshot(std::make_shared<const TSnapshot>()) {}

std::shared_ptr<const TSettings::TSnapshot> TSettings::Current() const {
  std::lock_guard guard(SnapshotLock);
  // This hands out the pointer, not the data, so a reader keeps its snapshot alive even after a
  // later publish replaces it.
  return Snapshot;
}

void TSettings::Publish(std::shared_ptr<const TSnapshot> snapshot) {
  std::lock_guard guard(SnapshotLock);
  Snapshot = std::move(snapshot);
}

TSettingsValues TSettings::Values() const { return Current()->Values; }
std::vector<TClientRec> TSettings::Clients() const { return Current()->Clients; }

void TSettings::SetValues(const TSettingsValues& values) {
  std::lock_guard guard(SnapshotLock);
  // The current accounts are read and replaced under one lock, so a SetClients running at the same
  // time cannot be lost between the two steps.
  Snapshot = std::make_shared<const TSnapshot>(TSnapshot{values, Snapshot->Clients});
}

void TSettings::SetClients(std::vector<TClientRec> clients) {
  std::lock_guard guard(SnapshotLock);
  Snapshot = std::make_shared<const TSnapshot>(TSnapshot{Snapshot->Values, std::move(clients)});
}

std::optional<TClientRec> TSettings::FindClientByUser(std::string_view username) const {
  for (const TClientRec& client : Current()->Clients)
    if (SameText(client.username, username)) return client;
  return std::nullopt;
}

std::optional<TClientRec> TSettings::FindClientByAddress(std::string_view address) const {
  for (const TClientRec& client : Current()->Clients)
    if (SameText(client.address, address)) return client;
  return std::nullopt;
}

bool TSettings::InLocalDomain(std::string_view address) const {
  return mailwick::InLocalDomain(address, Current()->Values.domain);
}

void TSettings::SetSaveHooks(std::function<void()> beforeWrite, std::function<void()> afterWrite) {
  std::lock_guard guard(HookLock);
  BeforeWrite = std::move(beforeWrite);
  AfterWrite = std::move(afterWrite);
}

void TSettings::CreateAccountFolders(const std::vector<TClientRec>& clients) const {
  // A folder that cannot be created is passed over: whatever later uses it
  // fails there and says so.
  for (const TClientRec& client : clients) {
    CreateFolders(Folder + client.address + "/inbound");
    CreateFolders(Folder + client.address + "/outbound");
  }
}

void TSettings::LoadSettings() {
  std::lock_guard loadSave(LoadSaveLock);
  TTrayStateScope tray(MainWindow, TTrayState::Busy);

  // A file that cannot be read throws here, before anything is published.
  const TIniFile ini = TIniFile::Load(IniPath);
  auto previous = Current();
  TSettingsValues values = previous->Values;
  values.delivertimer = ini.ReadInteger(kGeneral, "delivertimer", 300);
  values.statusrefresh = ini.ReadInteger(kGeneral, "statusrefresh", 120);
  values.dnshost = ini.ReadString(kGeneral, "dnshost", "");
  values.domain = ini.ReadString(kGeneral, "domain", "");
  values.debug = ini.ReadBool(kGeneral, "debug", false);
  values.daystokeeplogs = ini.ReadInteger(kGeneral, "daystokeeplogs", 30);
  values.deliver = ini.ReadBool(kServices, "deliver", false);
  values.retrieve = ini.ReadBool(kServices, "retrieve", false);
  values.pop = ini.ReadBool(kServices, "pop", true);
  values.smtp = ini.ReadBool(kServices, "smtp", true);
  values.relay = ini.ReadBool(kServices, "relay", false);
  values.sendrelayabuse = ini.ReadBool(kServices, "sendrelayabuse", false);
  values.web = ini.ReadBool(kServices, "web", false);
  values.webroot = ini.ReadString(kServices, "webroot", "");
  // The port is read as a 32-bit number so that a value such as 70000 can be rejected before it is
  // narrowed to 16 bits.
  const int32_t webport = ini.ReadInteger(kServices, "webport", 80);
  if (webport < 0 || webport > 65535) {
    // What was read before the bad value stays in force; the accounts do not.
    Publish(std::make_shared<const TSnapshot>(TSnapshot{values, previous->Clients}));
    throw std::range_error("Range check error");
  }
  values.webport = static_cast<uint16_t>(webport);

  // The relay folder is created on every load, whatever the relay setting is.
  CreateFolders(Folder + "relay");

  std::vector<TClientRec> clients;
  // The keys are ignored, and the accounts take the order in which the section returns them.
  for (const auto& [key, value] : ini.ReadSection(kClients)) clients.push_back(ParseClientLine(value));
  // The snapshot is published before the folders are made, so readers may briefly see a new
  // account whose inbound and outbound folders do not exist yet.
  Publish(std::make_shared<const TSnapshot>(TSnapshot{values, clients}));
  CreateAccountFolders(clients);
}

void TSettings::SaveSettings() {
  // One save at a time from its first step to its last, so no save writes
  // while another one's new watcher is already looking.
  std::lock_guard save(SaveLock);
  std::function<void()> beforeWrite, afterWrite;
  {
    std::lock_guard guard(HookLock);
    // The hooks are copied under HookLock and run after it is released, so no hook ever runs with
    // that lock held.
    beforeWrite = BeforeWrite;
    afterWrite = AfterWrite;
  }
  // Outside the load/save lock: stopping the watcher waits for a reload it
  // may have under way on the main thread, and that reload needs the lock.
  if (beforeWrite) beforeWrite();
  WriteSettingsFile();
  if (afterWrite) afterWrite();
}

void TSettings::WriteSettingsFile() {
  std::lock_guard loadSave(LoadSaveLock);
  MainWindow.SetTrayState(TTrayState::Busy);

  auto snapshot = Current();
  const TSettingsValues& values = snapshot->Values;
  // Writing starts from the file on disk, so keys this code does not write are kept.
  TIniFile ini = TIniFile::Load(IniPath);
  ini.WriteInteger(kGeneral, "delivertimer", values.delivertimer);
  ini.WriteInteger(kGeneral, "statusrefresh", values.statusrefresh);
  ini.WriteBool(kGeneral, "debug", values.debug);
  ini.WriteString(kGeneral, "dnshost", values.dnshost);
  ini.WriteString(kGeneral, "domain", values.domain);
  ini.WriteInteger(kGeneral, "daystokeeplogs", values.daystokeeplogs);
  ini.WriteBool(kServices, "deliver", values.deliver);
  ini.WriteBool(kServices, "retrieve", values.retrieve);
  ini.WriteBool(kServices, "pop", values.pop);
  ini.WriteBool(kServices, "smtp", values.smtp);
  ini.WriteBool(kServices, "relay", values.relay);
  ini.WriteBool(kServices, "sendrelayabuse", values.sendrelayabuse);
  ini.WriteBool(kServices, "web", values.web);
  ini.WriteString(kServices, "webroot", values.webroot);
  ini.WriteInteger(kServices, "webport", values.webport);
  // Unlike a load, a save makes the relay folder only when relay is on.
  if (values.relay) CreateFolders(Folder + "relay");

  // The section always mirrors the table, so a deleted last account stays
  // deleted instead of coming back at the next load.
  ini.EraseSection(kClients);
  for (size_t i = 0; i < snapshot->Clients.size(); ++i)
    ini.WriteString(kClients, "client" + std::to_string(i), FormatClientLine(snapshot->Clients[i]));
  ini.Save(IniPath);
  CreateAccountFolders(snapshot->Clients);

  MainWindow.PostToMainWindow(WM_APPLYSERVICES);
  MainWindow.SetTrayState(TTrayState::Idle);
}

}  // namespace mailwick
