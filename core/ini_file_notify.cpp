/*
 * Reloads the settings whenever the watcher reports a change in the program folder, and hands any
 * failure to the report callback as text instead of letting it escape.
 */
#include "core/ini_file_notify.h"

#include <exception>

namespace mailwick {

TIniFileNotify::TIniFileNotify(TSettings& settings, TMainLoop& loop, TReport report)
    : Settings(settings), Report(std::move(report)), Watcher(loop) {
  // The handler is set before Activate, so no change arrives unhandled.
  Watcher.SetOnChange([this](TFileNotification&) { Reload(); });
  Watcher.SetDirectory(Settings.ProgramFolder());
  Watcher.SetWatchSubTree(false);
  Watcher.Activate();
}

TIniFileNotify::~TIniFileNotify() { Watcher.Deactivate(); }

void TIniFileNotify::Reload() {
  try {
    Settings.LoadSettings();
  } catch (const std::exception& failure) {
    if (Report) Report(failure.what());
  } catch (...) {
    // Exceptions not derived from std::exception get a fixed message.
    if (Report) Report("Unknown failure");
  }
}

}  // namespace mailwick
