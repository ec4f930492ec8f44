/*
 * Builds every part through the member initializers, in declaration order, handing each references
 * to parts declared above it. It then connects the SMTP server's events to the acceptance policy
 * and the POP3 server to its mailbox. Run installs the optional signal bridge, creates the main
 * form and runs the main loop until it ends. Signals and Quit never act directly: each posts a
 * WM_COMMAND carrying a menu item, which the main loop carries out in turn.
 */
#include "core/application.h"

#include <csignal>
#include <optional>

#include "platform/autostart.h"
#include "platform/message_box.h"
#include "platform/shell_open.h"
#include "platform/signals.h"

namespace mailwick {

// Options may read ProgramPaths.ExecutablePath because ProgramPaths is declared, and so built,
// first. Services() takes the servers' addresses, and every server is declared above MainForm, so
// each is already built.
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
      MainForm(SettingsStore, EventLogs, Link, MainLoop, TrayIcon, Services(), Options.Actions) {
  // Bound in the body, once SmtpPolicy exists, since every handler reaches it through this.
  BindSmtpServer();
  BindMailbox(Pop3Server, Pop3Mailbox, Link);
}

// Each event is forwarded unchanged; the policy fills the out-parameters, such as the refusal
// line, the accept flags and the custom error.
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

// Fills only the empty members, so a caller may replace any one of them. For example, options with
// just ReportError set keep it and get the default ShellOpen and RegisterAutostart. The path is
// copied into the lambda because the autostart may be registered at any later time.
TShellActions TApplication::CompleteActions(TShellActions actions, const std::string& executablePath) {
  if (!actions.ReportError) actions.ReportError = [](const std::string& text) { ShowErrorMessage(text); };
  if (!actions.ShellOpen) actions.ShellOpen = [](const std::string& target) { ShellOpen(target); };
  if (!actions.RegisterAutostart)
    actions.RegisterAutostart = [executablePath] { RegisterAutostart(executablePath); };
  return actions;
}

// The pointers stay valid for MainForm's whole life: members are destroyed in reverse order, so
// MainForm goes before every part it is handed.
TShellServices TApplication::Services() {
  // FIXME: the admin site joins here once it is built; until then its
  // steps are passed over.
  TShellServices services;
  services.Pop3Server = &Pop3Server;
  services.SmtpServer = &SmtpServer;
  services.DeliverMail = [this] { MailDelivery.DeliverMail(); };
  services.WebServer = &PublicWebServer;
  services.RetrieveAllUplinkMail = [this] { UplinkFetch.RetrieveAllUplinkMail(); };
  return services;
}

// SIGTERM, SIGINT and SIGHUP post the same command as Quit(); any other signal is ignored.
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

void TApplication::Quit() { MainLoop.Post(WM_COMMAND, static_cast<uintptr_t>(TMenuItem::Quit)); }

int TApplication::Run() {
  // Caught before anything else, so a quit that arrives during the start is
  // carried out in order once the loop runs.
  std::optional<TSignalBridge> signals;
  // Kept in a local optional so the bridge is removed only when Run returns, which is after
  // FormDestroy.
  if (Options.HandleSignals)
    signals.emplace(MainLoop, std::vector<int>{SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2},
                    [this](int signal) { OnSignal(signal); });

  // A start that throws is reported through the completed ReportError. FormDestroy still runs
  // before the function returns 1, and the main loop never runs.
  try {
    MainForm.FormCreate();
  } catch (const std::exception& failure) {
    Options.Actions.ReportError(failure.what());
    MainForm.FormDestroy();
    return kExitStartFailure;
  }
  MainLoop.Run();
  MainForm.FormDestroy();
  return kExitSuccess;
}

}  // namespace mailwick
