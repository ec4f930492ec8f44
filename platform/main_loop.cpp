/*
 * Runs the loop: posted messages queue under Lock, and an eventfd wakes the poll in WaitForWork
 * whenever a message is posted, Quit is called or a timer changes. Run alternates DispatchPending,
 * which handles the messages present at its start and then ticks due timers one at a time outside
 * the lock, with WaitForWork, which polls the eventfd and watched descriptors until the earliest
 * timer is due. Timers register themselves in Timers; RunningTimer and RunningThread, set while a
 * tick runs and cleared by TTickScope, let a timer's destructor wait out its own tick.
 */
#include "platform/main_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>

namespace mailwick {

namespace {

// Clears the running-timer mark however the tick ends.
class TTickScope {
 public:
  TTickScope(std::mutex& lock, std::condition_variable& ended, const TLoopTimer*& running)
      : Lock(lock), Ended(ended), Running(running) {}
  ~TTickScope() {
    {
      std::lock_guard guard(Lock);
      // Cleared under Lock so a destructor's wait predicate sees it before the notify wakes it.
      Running = nullptr;
    }
    Ended.notify_all();
  }

 private:
  std::mutex& Lock;
  std::condition_variable& Ended;
  const TLoopTimer*& Running;
};

int PollTimeout(std::optional<TMainLoop::TTimePoint> due, TMainLoop::TTimePoint now) {
  // No due timer waits without limit; a due time already passed polls without waiting.
  if (!due) return -1;
  if (*due <= now) return 0;
  // Rounded up so poll never returns before the due time: 2.3 ms left gives 3, not 2.
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - now).count();
  return static_cast<int>(std::min<decltype(wait)>(wait, INT_MAX));
}

}  // namespace

TMainLoop::TMainLoop(TNow now) : Now(now ? std::move(now) : TNow([] { return TClock::now(); })) {
  // Non-blocking, so Wake's write and WaitForWork's read never block.
  WakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (WakeFd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

TMainLoop::~TMainLoop() { ::close(WakeFd); }

void TMainLoop::SetMessageHandler(THandler handler) { Handler = std::move(handler); }

void TMainLoop::Wake() const {
  const uint64_t one = 1;
  // A full counter already means "wake up"; nothing else can go wrong here.
  [[maybe_unused]] ssize_t written = ::write(WakeFd, &one, sizeof one);
}

void TMainLoop::Post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  {
    std::lock_guard guard(Lock);
    Queue.push_back({message, wParam, lParam});
  }
  Wake();
}

void TMainLoop::Quit() {
  {
    std::lock_guard guard(Lock);
    Quitting = true;
  }
  Wake();
}

bool TMainLoop::QuitRequested() const {
  std::lock_guard guard(Lock);
  return Quitting;
}

std::optional<TMainLoop::TTimePoint> TMainLoop::EarliestDueLocked() const {
  std::optional<TTimePoint> earliest;
  for (const TLoopTimer* timer : Timers)
    if (timer->IsEnabled && timer->Due && (!earliest || *timer->Due < *earliest)) earliest = timer->Due;
  return earliest;
}

// Takes timers from the front of `pending`, a snapshot of Timers, and runs at most one tick per
// call; false when the snapshot is used up, Quit was requested or nothing left was due.
bool TMainLoop::TickOneDueTimer(TTimePoint now, std::vector<TLoopTimer*>& pending) {
  std::function<void()> tick;
  {
    std::lock_guard guard(Lock);
    // A tick may have destroyed or switched off the timers after it.
    while (!pending.empty()) {
      TLoopTimer* timer = pending.front();
      pending.erase(pending.begin());
      if (Quitting) return false;
      // An earlier tick may have destroyed this timer; only timers still registered are touched.
      if (std::find(Timers.begin(), Timers.end(), timer) == Timers.end()) continue;
      if (!timer->IsEnabled || !timer->Due || *timer->Due > now) continue;
      // Counted from this pass's `now`, not the old due time, so a late tick brings no catch-up
      // ticks.
      timer->Due = now + std::chrono::milliseconds(timer->IntervalMs);
      RunningTimer = timer;
      RunningThread = std::this_thread::get_id();
      // A copy: the tick may destroy its own timer.
      tick = timer->OnTimer;
      break;
    }
  }
  if (!tick) return false;
  // Clears RunningTimer even when the tick throws.
  TTickScope scope(Lock, TickEnded, RunningTimer);
  tick();
  return true;
}

size_t TMainLoop::DispatchPending() {
  size_t dispatched = 0;
  size_t queued;
  {
    std::lock_guard guard(Lock);
    // Messages posted by handlers during this pass wait for the next one, so timers still get
    // their turn.
    queued = Queue.size();
  }
  for (size_t i = 0; i < queued; ++i) {
    TPostedMessage message;
    {
      std::lock_guard guard(Lock);
      if (Quitting || Queue.empty()) return dispatched;
      message = Queue.front();
      Queue.pop_front();
    }
    if (Handler) Handler(message);
    ++dispatched;
  }

  // One reading of the clock serves every timer in this pass.
  const TTimePoint now = Now();
  std::vector<TLoopTimer*> pending;
  {
    std::lock_guard guard(Lock);
    pending = Timers;
  }
  while (TickOneDueTimer(now, pending)) ++dispatched;
  return dispatched;
}

void TMainLoop::WatchDescriptor(int fd, std::function<void()> onReadable) {
  // One watch per descriptor: watching again replaces the callback.
  UnwatchDescriptor(fd);
  Watches.push_back({fd, std::move(onReadable)});
}

void TMainLoop::UnwatchDescriptor(int fd) {
  std::erase_if(Watches, [fd](const TWatch& watch) { return watch.Fd == fd; });
}

void TMainLoop::WaitForWork() {
  int timeout;
  {
    std::lock_guard guard(Lock);
    // A queued message or a pending Quit makes poll return at once.
    timeout = (Quitting || !Queue.empty()) ? 0 : PollTimeout(EarliestDueLocked(), Now());
  }
  std::vector<pollfd> fds;
  fds.push_back({WakeFd, POLLIN, 0});
  for (const TWatch& watch : Watches) fds.push_back({watch.Fd, POLLIN, 0});
  int ready = ::poll(fds.data(), fds.size(), timeout);
  if (ready <= 0) return;  // time-out, or a signal interrupted the wait

  if (fds[0].revents & POLLIN) {
    uint64_t count;
    // Reading resets the eventfd counter, so many Wakes cost one wake-up.
    [[maybe_unused]] ssize_t got = ::read(WakeFd, &count, sizeof count);
  }
  for (size_t i = 1; i < fds.size(); ++i) {
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    // The callback may watch or unwatch descriptors: find it afresh.
    auto watch = std::find_if(Watches.begin(), Watches.end(), [&](const TWatch& w) { return w.Fd == fds[i].fd; });
    if (watch == Watches.end()) continue;
    // Copied so the callback may unwatch its own descriptor while it runs.
    std::function<void()> onReadable = watch->OnReadable;
    onReadable();
  }
}

void TMainLoop::Run() {
  while (true) {
    DispatchPending();
    // Checked after dispatching, so a Quit from a handler ends Run without another wait.
    if (QuitRequested()) return;
    WaitForWork();
  }
}

TLoopTimer::TLoopTimer(TMainLoop& loop, std::function<void()> onTimer, uint32_t intervalMs, bool enabled)
    : Loop(loop), OnTimer(std::move(onTimer)), IntervalMs(intervalMs) {
  {
    std::lock_guard guard(Loop.Lock);
    Loop.Timers.push_back(this);
  }
  // IsEnabled starts false, so `enabled` true sets the first due time one interval ahead.
  SetEnabled(enabled);
}

TLoopTimer::~TLoopTimer() {
  std::unique_lock lock(Loop.Lock);
  std::erase(Loop.Timers, this);
  // Already erased, so no new tick starts; waiting is skipped on the tick's own thread, where a
  // tick destroying its timer would otherwise wait forever.
  Loop.TickEnded.wait(lock, [this] {
    return Loop.RunningTimer != this || Loop.RunningThread == std::this_thread::get_id();
  });
}

void TLoopTimer::RestartLocked() {
  if (IsEnabled && IntervalMs > 0)
    Due = Loop.Now() + std::chrono::milliseconds(IntervalMs);
  else
    Due.reset();
}

void TLoopTimer::SetEnabled(bool enabled) {
  {
    std::lock_guard guard(Loop.Lock);
    if (enabled == IsEnabled) return;
    IsEnabled = enabled;
    RestartLocked();
  }
  // Lets the loop recompute its poll timeout.
  Loop.Wake();
}

void TLoopTimer::SetInterval(uint32_t intervalMs) {
  {
    std::lock_guard guard(Loop.Lock);
    if (intervalMs == IntervalMs) return;
    IntervalMs = intervalMs;
    // A disabled timer only stores the interval; its countdown starts when switched on.
    if (IsEnabled) RestartLocked();
  }
  Loop.Wake();
}

bool TLoopTimer::Enabled() const {
  std::lock_guard guard(Loop.Lock);
  return IsEnabled;
}

uint32_t TLoopTimer::Interval() const {
  std::lock_guard guard(Loop.Lock);
  return IntervalMs;
}

}  // namespace mailwick
