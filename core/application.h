// The composition root: builds the program's parts in the order they need
// each other, hands the main form what it drives, and runs the main loop.
// Everything is given its paths, so a test can run the whole program in a
// temporary folder.
#pragma once

#include <string>

#include "core/blacklists.h"
#include "core/logs.h"
#include "core/mail_store.h"
#include "core/main_form.h"
#include "core/main_window.h"
#include "core/pending_deletes.h"
#include "core/services.h"
#include "core/settings.h"
#include "delivery/deliver_mail.h"
#include "delivery/uplink_fetch.h"
#include "platform/main_loop.h"
#include "platform/tray_icon.h"
#include "pop3/pop3_mailbox.h"
#include "pop3/pop3_server.h"
#include "smtp/smtp_acceptance_policy.h"
#include "smtp/smtp_server.h"
#include "web/web_server.h"

namespace mailwick {

struct TApplicationPaths {
  std::string ExecutablePath;  // what the autostart entry starts
  std::string ProgramFolder;   // ends with "/"
  std::string SettingsFile;    // full path of the INI
};

struct TApplicationOptions {
  // SIGTERM, SIGINT, SIGHUP quit; SIGUSR1 is the menu's Status, SIGUSR2 its Web.
  bool HandleSignals = true;
  // Empty members take the platform's own: stderr, xdg-open, the XDG entry.
  TShellActions Actions;
};

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitStartFailure = 1;

class TApplication {
 public:
  explicit TApplication(TApplicationPaths paths, TApplicationOptions options = {});
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // Creates the main form and runs the loop until Quit; returns the exit
  // status: 0 after an orderly quit, 1 when the start failed (reported).
  int Run();
  // Any thread: the menu's Quit, carried out by the main loop.
  void Quit();

  const TApplicationPaths& Paths() const { return ProgramPaths; }
  TMainWindowLink& MainWindow() { return Link; }
  TSettings& Settings() { return SettingsStore; }
  TLogs& Logs() { return EventLogs; }
  TMailStore& Store() { return MailStore; }
  TPendingDeletes& PendingDeletes() { return Deletes; }
  TMailDelivery& Delivery() { return MailDelivery; }
  TSMTPServer& SMTPServer1() { return SmtpServer; }
  TMainLoop& Loop() { return MainLoop; }
  const TTrayIcon& Tray() const { return TrayIcon; }
  TMainForm& Form() { return MainForm; }
  // The message box and the other desktop services, for parts that report
  // on the main thread outside the main form (the settings watcher).
  const TShellActions& Actions() const { return Options.Actions; }

 private:
  static TShellActions CompleteActions(TShellActions actions, const std::string& executablePath);
  TShellServices Services();
  void BindSmtpServer();
  void OnSignal(int signal);

  const TApplicationPaths ProgramPaths;
  const TApplicationOptions Options;
  // Declared in the order they are built; the main form comes last because
  // it drives all the others. A server or other driven part is a member
  // declared above MainForm and handed to it by Services().
  TMainWindowLink Link;
  TSettings SettingsStore;
  TLogs EventLogs;
  TBlacklists Blacklists;
  TMailStore MailStore;
  TPendingDeletes Deletes;
  TMailDelivery MailDelivery;
  TMainLoop MainLoop;
  TTrayIcon TrayIcon;
  TWebServer PublicWebServer;
  TUplinkFetch UplinkFetch;
  TSMTPAcceptancePolicy SmtpPolicy;
  // After everything its connection threads use: destroyed (and so stopped)
  // before any of it.
  TSMTPServer SmtpServer;
  TPOP3Mailbox Pop3Mailbox;
  TPOP3Server Pop3Server;  // after the mailbox: its connections end first
  TMainForm MainForm;
};

}  // namespace mailwick
