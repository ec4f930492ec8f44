#include "core/main_form.h"

#include <array>
#include <climits>
#include <stdexcept>

namespace mailwick {

namespace {

constexpr std::array<std::string_view, 3> kTrayIcons = {"BLUE", "RED", "GREEN"};
constexpr int64_t kMillisecondsPerSecond = 1000;

}  // namespace

std::string_view TrayIconName(TTrayState state) { return kTrayIcons[static_cast<size_t>(state)]; }

TMainForm::TMainForm(TSettings& settings, TLogs& logs, TMainWindowLink& mainWindow, TMainLoop& loop, TTrayIcon& tray,
                     TShellServices services, TShellActions actions)
    : Settings(settings),
      Logs(logs),
      MainWindow(mainWindow),
      Loop(loop),
      Tray(tray),
      Services(std::move(services)),
      Actions(std::move(actions)),
      Timer(loop, [this] { DeliverMailTimerTimer(); }, kInitialTimerIntervalMs) {}

TMainForm::~TMainForm() {
  MainWindow.Detach();
  Loop.SetMessageHandler(nullptr);
}

void TMainForm::Report(const std::string& text) const {
  if (Actions.ReportError) Actions.ReportError(text);
}

void TMainForm::FormCreate() {
  Tray.SetIcon(TrayIconName(TTrayState::Idle));
  Tray.SetTip(kTrayTip);
  Tray.Add();
  Loop.SetMessageHandler([this](const TPostedMessage& message) { WindowProc(message); });
  // The headless tray keeps its state under its own lock, so any thread may set it.
  MainWindow.Attach([this](uint32_t message, uintptr_t wParam, intptr_t lParam) { Loop.Post(message, wParam, lParam); },
                    [this](TTrayState state) { SetTrayState(static_cast<uintptr_t>(state)); });
  Busy = false;

  Settings.LoadSettings();
  // The services start once the loop runs, after whatever is queued already.
  MainWindow.PostToMainWindow(WM_APPLYSERVICES);
  if (Services.AdminSite) Services.AdminSite->Start();
}

void TMainForm::WindowProc(const TPostedMessage& message) {
  try {
    switch (message.Message) {
      case WM_TRAYICON: TrayIconCallback(message.LParam); break;
      case WM_APPLYSERVICES: ApplyServiceSettings(); break;
      case WM_TRAYSTATE: SetTrayState(message.WParam); break;
      // Not guarded by TimerBusy: the delivery cycle has its own guard.
      case WM_DELIVERNOW:
        if (Services.DeliverMail) Services.DeliverMail();
        break;
      case WM_COMMAND: MenuCommand(message.WParam); break;
      default: break;
    }
  } catch (const std::exception& failure) {
    Report(failure.what());
  } catch (...) {
    Report("Unknown failure");
  }
}

void TMainForm::ApplyListening(TListeningService* server, bool on, TLogName log, std::string greeting) {
  if (server == nullptr) return;
  const bool wasListening = server->Listening();
  server->SetListening(on);
  // Logged once the change took effect: a port that cannot be bound must not
  // leave a "Service started." behind.
  if (on && !wasListening)
    Logs.LogLine(log, "Service started.");
  else if (!on && wasListening)
    Logs.LogLine(log, "Service stopped.");
  server->SetGreetingText(std::move(greeting));
}

void TMainForm::ApplyTimer(const TSettingsValues& values) {
  const int64_t interval = static_cast<int64_t>(values.delivertimer) * kMillisecondsPerSecond;
  // Checked before anything changes, so a bad value leaves the timer as it was.
  if (interval > INT32_MAX || interval < INT32_MIN) throw std::overflow_error("Integer overflow");
  if (interval < 0) throw std::range_error("Range check error");
  const bool run = values.deliver || values.retrieve;
  Timer.SetInterval(static_cast<uint32_t>(interval));
  Timer.SetEnabled(run);
  if (run && !Timer.Enabled()) throw std::runtime_error("Delivery timer failed to start.");
}

void TMainForm::ApplyServiceSettings() {
  const TSettingsValues values = Settings.Values();
  ApplyListening(Services.Pop3Server, values.pop, TLogName::Pop, "+OK " + values.domain);
  ApplyListening(Services.SmtpServer, values.smtp, TLogName::Smtp, values.domain);
  if (Services.WebServer) {
    if (values.web)
      Services.WebServer->Start();
    else
      Services.WebServer->Stop();
  }
  ApplyTimer(values);
}

void TMainForm::DeliverMailTimerTimer() {
  // A tick that waits on the network must not be overtaken by the next one.
  if (Busy) return;
  Busy = true;
  try {
    for (TLogName log : kAllLogs) Logs.FlushLog(log);
    if (Services.DeliverMail) Services.DeliverMail();
    if (Settings.Values().retrieve && Services.RetrieveAllUplinkMail) Services.RetrieveAllUplinkMail();
  } catch (const std::exception& failure) {
    Report(failure.what());
  } catch (...) {
    Report("Unknown failure");
  }
  Busy = false;
}

void TMainForm::SetTrayState(uintptr_t state) {
  if (state >= kTrayIcons.size()) return;
  Tray.SetIcon(kTrayIcons[state]);
}

void TMainForm::TrayIconCallback(intptr_t mouseMessage) {
  switch (mouseMessage) {
    case kMouseMove:
      // Puts the icon back should the notification area have been re-created.
      Tray.SetTip(kTrayTip);
      Tray.Add();
      break;
    case kLeftDoubleClick: Status1Click(); break;
    // The menu would pop up at the pointer; without a desktop its items are
    // reached by signals instead.
    case kRightButtonDown: break;
    default: break;
  }
}

void TMainForm::MenuCommand(uintptr_t item) {
  switch (static_cast<TMenuItem>(item)) {
    case TMenuItem::Status: Status1Click(); break;
    case TMenuItem::Web: Web1Click(); break;
    case TMenuItem::Quit: Quit1Click(); break;
  }
}

void TMainForm::Status1Click() {
  if (Actions.ShellOpen) Actions.ShellOpen(std::string(kAdminSiteAddress));
}

void TMainForm::Web1Click() {
  // The start page as a local file, not through the web server.
  if (Actions.ShellOpen) Actions.ShellOpen(Settings.Values().webroot + "/index.htm");
}

void TMainForm::Quit1Click() {
  FormClose();
  Loop.Quit();
}

void TMainForm::FormClose() {
  if (Closed) return;
  Closed = true;
  try {
    Logs.WriteLogsAtShutdown();
  } catch (const std::exception& failure) {
    Report(failure.what());
  }
  try {
    if (Actions.RegisterAutostart) Actions.RegisterAutostart();
  } catch (const std::exception& failure) {
    Report("The autostart entry could not be written: " + std::string(failure.what()));
  }
}

void TMainForm::FormDestroy() {
  try {
    if (Services.AdminSite) Services.AdminSite->Stop();
  } catch (const std::exception& failure) {
    Report(failure.what());
  }
  Tray.Remove();
  MainWindow.Detach();
}

}  // namespace mailwick
