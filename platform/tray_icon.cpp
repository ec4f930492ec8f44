/*
 * Every setter and getter holds Lock for its whole body, so a reader on another thread sees whole
 * values; SetTip keeps at most the first kMaximumTipLength (63) characters.
 */
#include "platform/tray_icon.h"

namespace mailwick {

void TTrayIcon::Add() {
  std::lock_guard guard(Lock);
  IsShown = true;
}

void TTrayIcon::Remove() {
  std::lock_guard guard(Lock);
  IsShown = false;
}

void TTrayIcon::SetIcon(std::string_view iconName) {
  std::lock_guard guard(Lock);
  Icon = iconName;
}

void TTrayIcon::SetTip(std::string_view tip) {
  std::lock_guard guard(Lock);
  TipText = tip.substr(0, kMaximumTipLength);
}

bool TTrayIcon::Shown() const {
  std::lock_guard guard(Lock);
  return IsShown;
}

std::string TTrayIcon::IconName() const {
  std::lock_guard guard(Lock);
  return Icon;
}

std::string TTrayIcon::Tip() const {
  std::lock_guard guard(Lock);
  return TipText;
}

}  // namespace mailwick
