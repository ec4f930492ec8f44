// Settings edited by hand take effect without a restart: while one of these
// exists, a file written directly in the program folder (the settings file,
// a blacklist, anything put there by a rename) loads the settings again on
// the main thread. Sub-folders (store folders, "logs") are not watched.
//
// Only the settings values and accounts change: the services and the timer
// keep their state until the switches are applied again.
#pragma once

#include <functional>
#include <string>

#include "core/file_notification.h"
#include "core/settings.h"
#include "platform/main_loop.h"

namespace mailwick {

class TIniFileNotify {
 public:
  using TReport = std::function<void(const std::string& text)>;

  // Watches settings.ProgramFolder() at once; a reload that fails is handed
  // to `report` (on the main thread) and the watch goes on.
  TIniFileNotify(TSettings& settings, TMainLoop& loop, TReport report);
  ~TIniFileNotify();
  TIniFileNotify(const TIniFileNotify&) = delete;
  TIniFileNotify& operator=(const TIniFileNotify&) = delete;

  const TFileNotification& Notifier() const { return Watcher; }

 private:
  void Reload();

  TSettings& Settings;
  const TReport Report;
  TFileNotification Watcher;  // Notifier
};

}  // namespace mailwick
