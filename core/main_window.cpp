/*
 * Guards the main loop's poster and tray setter with one mutex, so any thread may post or set the
 * tray while they are attached, replaced or cleared; without a poster, posts are dropped.
 */
#include "core/main_window.h"

namespace mailwick {

void TMainWindowLink::Attach(TPoster poster, TTraySetter traySetter) {
  std::lock_guard guard(Lock);
  Poster = std::move(poster);
  TraySetter = std::move(traySetter);
}

void TMainWindowLink::Detach() {
  std::lock_guard guard(Lock);
  Poster = nullptr;
  TraySetter = nullptr;
}

void TMainWindowLink::PostToMainWindow(uint32_t message, uintptr_t wParam, intptr_t lParam) const {
  std::lock_guard guard(Lock);
  if (Poster) Poster(message, wParam, lParam);
}

void TMainWindowLink::SetTrayState(TTrayState state) const {
  std::lock_guard guard(Lock);
  // With neither callback attached, the state change is dropped.
  if (TraySetter)
    TraySetter(state);
  else if (Poster)
    Poster(WM_TRAYSTATE, static_cast<uintptr_t>(state), 0);
}

}  // namespace mailwick
