// The main thread's message loop: what a hidden window and its message
// queue give a desktop program. Other threads post messages and switch
// timers; every message handler and every timer tick runs on the thread that
// calls Run. Nothing is dispatched re-entrantly: a long handler or tick only
// delays what comes after it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace mailwick {

struct TPostedMessage {
  uint32_t Message = 0;
  uintptr_t WParam = 0;
  intptr_t LParam = 0;
  bool operator==(const TPostedMessage&) const = default;
};

class TLoopTimer;

class TMainLoop {
 public:
  using TClock = std::chrono::steady_clock;
  using TTimePoint = TClock::time_point;
  using TNow = std::function<TTimePoint()>;
  using THandler = std::function<void(const TPostedMessage&)>;

  // `now` replaces the steady clock (tests drive timers by hand with it).
  explicit TMainLoop(TNow now = nullptr);
  ~TMainLoop();
  TMainLoop(const TMainLoop&) = delete;
  TMainLoop& operator=(const TMainLoop&) = delete;

  // The window procedure. Set on the loop's thread before messages flow;
  // messages dispatched while none is set are dropped.
  void SetMessageHandler(THandler handler);

  // Any thread. Messages are dispatched in the order they were posted.
  void Post(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0);
  // Any thread. Run returns after the handler or tick in progress; messages
  // still queued are never dispatched.
  void Quit();
  bool QuitRequested() const;

  // Dispatches until Quit. Posted messages go before timer ticks.
  void Run();
  // One pass without waiting: the messages queued when it starts, then one
  // tick of every timer that is due. Returns how many were dispatched.
  size_t DispatchPending();

  // Loop thread only: `onReadable` runs on the loop thread whenever `fd`
  // has input (signal pipes and the like).
  void WatchDescriptor(int fd, std::function<void()> onReadable);
  void UnwatchDescriptor(int fd);

 private:
  friend class TLoopTimer;

  struct TWatch {
    int Fd;
    std::function<void()> OnReadable;
  };

  void Wake() const;
  std::optional<TTimePoint> EarliestDueLocked() const;
  bool TickOneDueTimer(TTimePoint now, std::vector<TLoopTimer*>& pending);
  void WaitForWork();

  TNow Now;
  THandler Handler;
  int WakeFd = -1;
  std::vector<TWatch> Watches;

  mutable std::mutex Lock;
  std::condition_variable TickEnded;
  std::deque<TPostedMessage> Queue;
  std::vector<TLoopTimer*> Timers;
  const TLoopTimer* RunningTimer = nullptr;
  std::thread::id RunningThread;
  bool Quitting = false;
};

// A main-thread timer with the desktop timer's rules:
// - the first tick comes one full interval after it is switched on;
// - switching on a timer that is on changes nothing;
// - a new interval while it is on restarts the countdown; the same interval
//   again changes nothing;
// - interval 0: it is on, but never ticks.
// Switching and re-timing are safe from any thread; ticks run on the loop's
// thread. Ticks never pile up: the next countdown starts when a tick is
// dispatched. Destroy timers before their loop.
class TLoopTimer {
 public:
  TLoopTimer(TMainLoop& loop, std::function<void()> onTimer, uint32_t intervalMs, bool enabled = false);
  // Once destroyed, the timer never ticks again. Destroyed on another thread
  // than the loop's, it waits for a tick of its own that is running to end,
  // so the caller must not hold a lock that tick needs.
  ~TLoopTimer();
  TLoopTimer(const TLoopTimer&) = delete;
  TLoopTimer& operator=(const TLoopTimer&) = delete;

  void SetEnabled(bool enabled);
  void SetInterval(uint32_t intervalMs);
  bool Enabled() const;
  uint32_t Interval() const;

 private:
  friend class TMainLoop;

  void RestartLocked();

  TMainLoop& Loop;
  const std::function<void()> OnTimer;
  // Guarded by Loop.Lock.
  bool IsEnabled = false;
  uint32_t IntervalMs = 0;
  std::optional<TMainLoop::TTimePoint> Due;
};

}  // namespace mailwick
