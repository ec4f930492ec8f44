#include "core/main_window.h"

namespace mailwick {

void TMainWindowLink::Attach(TPoster poster) {
  std::lock_guard guard(Lock);
  Poster = std::move(poster);
}

void TMainWindowLink::Detach() {
  std::lock_guard guard(Lock);
  Poster = nullptr;
}

void TMainWindowLink::PostToMainWindow(uint32_t message, uintptr_t wParam, intptr_t lParam) const {
  std::lock_guard guard(Lock);
  if (Poster) Poster(message, wParam, lParam);
}

void TMainWindowLink::SetTrayState(TTrayState state) const {
  PostToMainWindow(WM_TRAYSTATE, static_cast<uintptr_t>(state), 0);
}

}  // namespace mailwick
