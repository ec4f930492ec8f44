// The program's spine, the hidden main window: it owns the tray icon's
// state and the delivery timer, switches the services by the settings,
// runs the periodic work on each tick and serializes what other threads ask
// of the main thread through posted messages. Everything here runs on the
// main loop's thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/logs.h"
#include "core/main_window.h"
#include "core/services.h"
#include "core/settings.h"
#include "platform/main_loop.h"
#include "platform/tray_icon.h"

namespace mailwick {

// Menu commands arrive as this message with the item in wParam; the signals
// that stand in for the tray menu post it too.
inline constexpr uint32_t WM_COMMAND = 0x0111;
enum class TMenuItem : uintptr_t { Status = 1, Web = 2, Quit = 3 };

// Mouse messages of the tray callback (lParam of WM_TRAYICON).
inline constexpr intptr_t kMouseMove = 512;
inline constexpr intptr_t kLeftDoubleClick = 515;
inline constexpr intptr_t kRightButtonDown = 516;

inline constexpr uintptr_t kTrayIconId = 1;
inline constexpr std::string_view kTrayTip = "Mailwick";
inline constexpr std::string_view kAdminSiteAddress = "http://127.0.0.1:5689";
inline constexpr uint32_t kInitialTimerIntervalMs = 60000;

// Icon name of each tray state (TTrayState: idle, busy, client served).
std::string_view TrayIconName(TTrayState state);

class TMainForm {
 public:
  TMainForm(TSettings& settings, TLogs& logs, TMainWindowLink& mainWindow, TMainLoop& loop, TTrayIcon& tray,
            TShellServices services, TShellActions actions);
  ~TMainForm();
  TMainForm(const TMainForm&) = delete;
  TMainForm& operator=(const TMainForm&) = delete;

  // Shows the tray icon, becomes the target of posted messages, loads the
  // settings, queues the service start and starts the admin site. Throws
  // when any of the last three fails: the program cannot run then.
  void FormCreate();
  // Dispatches one posted message. A failure is reported, never passed on.
  void WindowProc(const TPostedMessage& message);

  // Brings the services in line with the switches. Throws at the first step
  // that fails; the steps before it keep their new state.
  void ApplyServiceSettings();
  void DeliverMailTimerTimer();
  // 0 idle "BLUE", 1 busy "RED", 2 client served "GREEN"; other values change nothing.
  void SetTrayState(uintptr_t state);
  void TrayIconCallback(intptr_t mouseMessage);

  void Status1Click();
  void Web1Click();
  // Closes the form (FormClose) and ends the main loop.
  void Quit1Click();

  // Writes every log buffer and the autostart entry; a failure is reported
  // and the program still ends.
  void FormClose();
  // Stops the admin site and removes the tray icon; after the loop has ended.
  void FormDestroy();

  bool TimerBusy() const { return Busy; }
  const TLoopTimer& DeliverMailTimer() const { return Timer; }

 private:
  void ApplyListening(TListeningService* server, bool on, TLogName log, std::string greeting);
  void ApplyTimer(const TSettingsValues& values);
  void MenuCommand(uintptr_t item);
  void Report(const std::string& text) const;

  TSettings& Settings;
  TLogs& Logs;
  TMainWindowLink& MainWindow;
  TMainLoop& Loop;
  TTrayIcon& Tray;
  const TShellServices Services;
  const TShellActions Actions;

  TLoopTimer Timer;  // DeliverMailTimer
  bool Busy = false;  // TimerBusy
  bool Closed = false;
};

}  // namespace mailwick
