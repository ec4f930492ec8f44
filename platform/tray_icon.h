// The notification-area icon without a desktop: it keeps what a desktop
// would show (whether the icon is there, which of the three images, the tip)
// so that tests and diagnostics can read it. Readable from any thread.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace mailwick {

class TTrayIcon {
 public:
  // Tips are cut to what the notification area can hold.
  static constexpr size_t kMaximumTipLength = 63;

  void Add();
  void Remove();
  void SetIcon(std::string_view iconName);  // "BLUE", "RED" or "GREEN"
  void SetTip(std::string_view tip);

  bool Shown() const;
  std::string IconName() const;
  std::string Tip() const;

 private:
  mutable std::mutex Lock;
  bool IsShown = false;
  std::string Icon;
  std::string TipText;
};

}  // namespace mailwick
