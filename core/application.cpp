#include "core/application.h"

#include <csignal>
#include <optional>

#include "platform/autostart.h"
#include "platform/message_box.h"
#include "platform/shell_open.h"
#include "platform/signals.h"

namespace mailwick {

TApplication::TApplication(TApplicationPaths paths, TApplicationOptions options)
    : ProgramPaths(std::move(paths)),
      Options{options.HandleSignals, CompleteActions(std::move(options.Actions), ProgramPaths.ExecutablePath)},
      SettingsStore(ProgramPaths.ProgramFolder, ProgramPaths.SettingsFile, Link),
      EventLogs(ProgramPaths.ProgramFolder, SettingsStore, Link),
      Blacklists(ProgramPaths.ProgramFolder),
      MailStore(ProgramPaths.ProgramFolder, SettingsStore, EventLogs, Blacklists),
      MailDelivery(SettingsStore, EventLogs, MailStore, Deletes, Link),
      PublicWebServer(SettingsStore, EventLogs),
      UplinkFetch(SettingsStore, EventLogs, MailStore, Link),
      SmtpPolicy(SettingsStore, EventLogs, Blacklists, MailStore, Link,
                 TSMTPPolicyHooks{.DeliverMail = [this] { MailDelivery.DeliverMail(); },
                                  .ReverseLookup = nullptr}),
      Pop3Mailbox(SettingsStore, EventLogs, MailStore, Deletes),
      AdminSite(TAdminContext{SettingsStore, EventLogs, MailStore, Blacklists, Link, {}}),
      MainForm(SettingsStore, EventLogs, Link, MainLoop, TrayIcon, Services(), Options.Actions) {
  BindSmtpServer();
  BindMailbox(Pop3Server, Pop3Mailbox, Link);
  SettingsStore.SetSaveHooks([this] { StopSettingsWatcher(); }, [this] { StartSettingsWatcher(); });
}

void TApplication::BindSmtpServer() {
  // Port 25 on every local IPv4 address: the server's default binding.
  SmtpServer.OnClientConnect = [this](TSMTPSession& session, std::string& refusalLine) {
    SmtpPolicy.SMTPServer1Connect(session, refusalLine);
  };
  SmtpServer.OnCommandMAIL = [this](TSMTPSession& session, const std::string& address, bool& accept) {
    SmtpPolicy.SMTPServer1CommandMAIL(session, address, accept);
  };
  SmtpServer.OnCommandRCPT = [this](TSMTPSession& session, const std::string& address, bool& accept,
                                    bool& toForward, std::string& customError) {
    SmtpPolicy.SMTPServer1CommandRCPT(session, address, accept, toForward, customError);
  };
  SmtpServer.OnReceiveMessageParsed = [this](TSMTPSession& session, TMessage& message,
                                             const TEMailAddressList& rcptList, std::string& customError) {
    SmtpPolicy.SMTPServer1ReceiveMessageParsed(session, message, rcptList, customError);
  };
  SmtpServer.OnClientDisconnect = [this](TSMTPSession& session) { SmtpPolicy.SMTPServer1Disconnect(session); };
}

TShellActions TApplication::CompleteActions(TShellActions actions, const std::string& executablePath) {
  if (!actions.ReportError) actions.ReportError = [](const std::string& text) { ShowErrorMessage(text); };
  if (!actions.ShellOpen) actions.ShellOpen = [](const std::string& target) { ShellOpen(target); };
  if (!actions.RegisterAutostart)
    actions.RegisterAutostart = [executablePath] { RegisterAutostart(executablePath); };
  return actions;
}

TShellServices TApplication::Services() {
  TShellServices services;
  services.Pop3Server = &Pop3Server;
  services.SmtpServer = &SmtpServer;
  services.WebServer = &PublicWebServer;
  services.AdminSite = &AdminSite;
  services.DeliverMail = [this] { MailDelivery.DeliverMail(); };
  services.RetrieveAllUplinkMail = [this] { UplinkFetch.RetrieveAllUplinkMail(); };
  return services;
}

void TApplication::OnSignal(int signal) {
  switch (signal) {
    case SIGTERM:
    case SIGINT:
    case SIGHUP: MainLoop.Post(WM_COMMAND, static_cast<uintptr_t>(TMenuItem::Quit)); break;
    case SIGUSR1: MainLoop.Post(WM_COMMAND, static_cast<uintptr_t>(TMenuItem::Status)); break;
    case SIGUSR2: MainLoop.Post(WM_COMMAND, static_cast<uintptr_t>(TMenuItem::Web)); break;
    default: break;
  }
}

void TApplication::StartSettingsWatcher() {
  std::lock_guard guard(WatcherLock);
  if (!WatcherWanted || SettingsWatcher) return;
  try {
    SettingsWatcher = std::make_unique<TIniFileNotify>(SettingsStore, MainLoop, Options.Actions.ReportError);
  } catch (const std::exception& failure) {
    // The program runs on without it: settings then change only through
    // the admin site.
    Options.Actions.ReportError("The settings file is not watched: " + std::string(failure.what()));
  }
}

void TApplication::StopSettingsWatcher() {
  // Waits for a reload under way on the main thread; the save that calls
  // this holds no lock that reload needs.
  std::lock_guard guard(WatcherLock);
  SettingsWatcher.reset();
}

void TApplication::EndSettingsWatcher() {
  std::lock_guard guard(WatcherLock);
  // A save still finishing on an admin thread must not start a new one.
  WatcherWanted = false;
  SettingsWatcher.reset();
}

void TApplication::Quit() { MainLoop.Post(WM_COMMAND, static_cast<uintptr_t>(TMenuItem::Quit)); }

int TApplication::Run() {
  // Caught before anything else, so a quit that arrives during the start is
  // carried out in order once the loop runs.
  std::optional<TSignalBridge> signals;
  if (Options.HandleSignals)
    signals.emplace(MainLoop, std::vector<int>{SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2},
                    [this](int signal) { OnSignal(signal); });

  {
    std::lock_guard guard(WatcherLock);
    WatcherWanted = true;
  }
  // Before the main window, so a hand edit made during the start is loaded
  // once the loop runs.
  StartSettingsWatcher();

  try {
    MainForm.FormCreate();
  } catch (const std::exception& failure) {
    Options.Actions.ReportError(failure.what());
    EndSettingsWatcher();
    MainForm.FormDestroy();
    return kExitStartFailure;
  }
  MainLoop.Run();
  EndSettingsWatcher();
  MainForm.FormDestroy();
  return kExitSuccess;
}

}  // namespace mailwick
