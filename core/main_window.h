// The one way other threads reach the main thread: posted messages.
// Before a main loop is attached (or after it is gone) posts are dropped,
// exactly as a post to a window that does not exist yet.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

namespace mailwick {

enum TMainWindowMessage : uint32_t {
  WM_TRAYICON = 2024,
  WM_APPLYSERVICES = 2025,
  WM_TRAYSTATE = 2026,
  WM_DELIVERNOW = 2027,
};

enum class TTrayState : int { Idle = 0, Busy = 1, ClientServed = 2 };

class TMainWindowLink {
 public:
  using TPoster = std::function<void(uint32_t message, uintptr_t wParam, intptr_t lParam)>;
  // Shows a tray state at once; given only for a tray that any thread may set.
  using TTraySetter = std::function<void(TTrayState state)>;

  void Attach(TPoster poster, TTraySetter traySetter = nullptr);
  void Detach();

  void PostToMainWindow(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0) const;
  // Safe from any thread. Sessions call this twice per command: posting
  // would wake the main thread thousands of times a second under load, so a
  // tray that can be set from any thread is set at once (the last setter
  // still wins); otherwise the state is posted as WM_TRAYSTATE.
  void SetTrayState(TTrayState state) const;

 private:
  mutable std::mutex Lock;
  TPoster Poster;
  TTraySetter TraySetter;
};

// Shows `state` for as long as the scope runs and idle again when it ends,
// also when it ends by a failure: a session, a request or a settings load.
class TTrayStateScope {
 public:
  TTrayStateScope(const TMainWindowLink& link, TTrayState state) : Link(link) { Link.SetTrayState(state); }
  ~TTrayStateScope() { Link.SetTrayState(TTrayState::Idle); }
  TTrayStateScope(const TTrayStateScope&) = delete;
  TTrayStateScope& operator=(const TTrayStateScope&) = delete;

 private:
  const TMainWindowLink& Link;
};

}  // namespace mailwick
