/*
 * Checks the main loop and its timers on two kinds of clock. TManualClockLoop replaces the loop's
 * clock with a counter so ticks land on exact milliseconds, while the threaded tests use the real
 * clock and run the loop until a handler calls Quit. Posted messages, timer ticks and watched
 * descriptors are all expected to run on the thread that runs the loop, with posted messages
 * handled before ticks within one pass. The timer table gives each case as actions at set
 * milliseconds plus the ticks expected by 400 ms.
 */
#include "platform/main_loop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace mailwick {
namespace {

using namespace std::chrono_literals;

// A loop on a hand-driven clock: each Step advances it by one millisecond
// and dispatches whatever is due.
class TManualClockLoop {
 public:
  // The clock lambda reads Start and Elapsed, which are declared before Loop so they are
  // initialised first.
  TManualClockLoop() : Loop([this] { return Start + Elapsed; }) {}

  void RunUntil(std::chrono::milliseconds until) {
    while (Elapsed < until) {
      Elapsed += 1ms;
      Loop.DispatchPending();
    }
  }
  int64_t Now() const { return Elapsed.count(); }

  const TMainLoop::TTimePoint Start{};
  std::chrono::milliseconds Elapsed{0};
  TMainLoop Loop;
};

enum class TAction { Enable, Disable, Interval };

// One action applied once the manual clock reaches At milliseconds. Value is read only for
// Interval.
struct TStep {
  int64_t At;
  TAction Action;
  uint32_t Value = 0;
};

struct TTimerCase {
  const char* Name;
  uint32_t InitialInterval;
  std::vector<TStep> Steps;
  std::vector<int64_t> Ticks;  // within the first 400 ms
};

TEST(LoopTimerTest, EnableIntervalAndRestartRules) {
  // For example, switching to 200 ms at 50 restarts the countdown there, so the only tick before
  // 400 is at 250. An interval of 30 set at 10 while off counts from the enable at 50, giving 80,
  // 110 and every 30 ms after.
  const TTimerCase cases[] = {
      {"first tick one interval after enabling", 100, {{0, TAction::Enable}}, {100, 200, 300, 400}},
      {"interval 0 is on but never ticks", 0, {{0, TAction::Enable}}, {}},
      {"enabling an enabled timer changes nothing", 100, {{0, TAction::Enable}, {50, TAction::Enable}},
       {100, 200, 300, 400}},
      {"the same interval again keeps the countdown", 100,
       {{0, TAction::Enable}, {50, TAction::Interval, 100}}, {100, 200, 300, 400}},
      {"a new interval while on restarts the countdown", 100,
       {{0, TAction::Enable}, {50, TAction::Interval, 200}}, {250}},
      {"switching off and on restarts the countdown", 100,
       {{0, TAction::Enable}, {50, TAction::Disable}, {60, TAction::Enable}}, {160, 260, 360}},
      {"from 0 to an interval starts counting", 0, {{0, TAction::Enable}, {50, TAction::Interval, 100}},
       {150, 250, 350}},
      {"an interval set while off counts from enabling", 100,
       {{10, TAction::Interval, 30}, {50, TAction::Enable}}, {80, 110, 140, 170, 200, 230, 260, 290, 320, 350, 380}},
      {"switching off stops the ticks", 100, {{0, TAction::Enable}, {150, TAction::Disable}}, {100}},
      {"interval 0 while on stops the ticks", 100, {{0, TAction::Enable}, {150, TAction::Interval, 0}}, {100}},
  };
  // Each case gets a fresh loop and timer. Steps run in order, and the clock advances to each
  // step's time before its action.
  for (const TTimerCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TManualClockLoop manual;
    std::vector<int64_t> ticks;
    TLoopTimer timer(manual.Loop, [&] { ticks.push_back(manual.Now()); }, c.InitialInterval);
    for (const TStep& step : c.Steps) {
      manual.RunUntil(std::chrono::milliseconds(step.At));
      if (step.Action == TAction::Enable) timer.SetEnabled(true);
      if (step.Action == TAction::Disable) timer.SetEnabled(false);
      if (step.Action == TAction::Interval) timer.SetInterval(step.Value);
    }
    manual.RunUntil(400ms);
    EXPECT_EQ(ticks, c.Ticks);
  }
}

TEST(LoopTimerTest, ATickCanSwitchOffOrDestroyItsOwnTimer) {
  TManualClockLoop manual;
  int ticks = 0;
  std::unique_ptr<TLoopTimer> timer;
  // The final true starts the timer enabled. The tick resets the unique_ptr, destroying the timer
  // from inside its own callback, so exactly one tick may happen.
  timer = std::make_unique<TLoopTimer>(manual.Loop, [&] {
    ++ticks;
    timer.reset();  // the debounce timer's tick switches itself off this way too
  }, 10, true);
  manual.RunUntil(100ms);
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(timer, nullptr);
}

TEST(MainLoopTest, PostedMessagesKeepTheirOrderAndGoBeforeTicks) {
  TManualClockLoop manual;
  std::vector<std::string> seen;
  TLoopTimer timer(manual.Loop, [&] { seen.push_back("tick"); }, 1, true);
  manual.Loop.SetMessageHandler([&](const TPostedMessage& message) {
    seen.push_back(std::to_string(message.Message) + "/" + std::to_string(message.WParam) + "/" +
                   std::to_string(message.LParam));
    // Posted from a handler: waits for the next pass, after the tick.
    if (message.Message == 2) manual.Loop.Post(9);
  });
  manual.Loop.Post(1, 10, -1);
  manual.Loop.Post(2, 20, 0);
  manual.Loop.Post(3);
  // At 1 ms the 1 ms timer is due. The three posted messages go first and the tick after them,
  // four handled in all.
  manual.Elapsed = 1ms;
  EXPECT_EQ(manual.Loop.DispatchPending(), 4u);
  manual.Elapsed = 1ms;  // no time passes: no tick in the next pass
  manual.Loop.DispatchPending();
  EXPECT_EQ(seen, (std::vector<std::string>{"1/10/-1", "2/20/0", "3/0/0", "tick", "9/0/0"}));
}

TEST(MainLoopTest, OtherThreadsPostInOrderAndQuitEndsRun) {
  TMainLoop loop;
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  std::vector<std::vector<uintptr_t>> received(kThreads);
  std::thread::id handlerThread;
  int total = 0;
  loop.SetMessageHandler([&](const TPostedMessage& message) {
    handlerThread = std::this_thread::get_id();
    // Message carries the poster's index and WParam its sequence number, so each thread's order
    // can be checked separately.
    received[message.Message].push_back(message.WParam);
    // Quit comes only with the last of the 4 × 500 messages, so Run returns with every message
    // handled.
    if (++total == kThreads * kPerThread) loop.Quit();
  });
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([&loop, t] {
      for (int i = 0; i < kPerThread; ++i) loop.Post(static_cast<uint32_t>(t), static_cast<uintptr_t>(i));
    });
  loop.Run();
  for (std::thread& poster : posters) poster.join();
  EXPECT_EQ(handlerThread, std::this_thread::get_id());
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(received[t].size(), static_cast<size_t>(kPerThread));
    for (int i = 0; i < kPerThread; ++i) EXPECT_EQ(received[t][i], static_cast<uintptr_t>(i));
  }
}

TEST(MainLoopTest, QuitFromAnotherThreadDropsWhatIsStillQueued) {
  TMainLoop loop;
  int handled = 0;
  loop.SetMessageHandler([&](const TPostedMessage&) { ++handled; });
  std::thread quitter([&] { loop.Quit(); });
  quitter.join();
  // Posted after Quit, so Run sees the quit request and returns without dispatching it.
  loop.Post(1);
  loop.Run();  // returns at once
  EXPECT_EQ(handled, 0);
  EXPECT_TRUE(loop.QuitRequested());
}

TEST(MainLoopTest, ATimerEnabledFromAnotherThreadTicksOnTheLoopThread) {
  TMainLoop loop;
  std::thread::id tickThread;
  std::chrono::steady_clock::time_point enabledAt;
  std::chrono::steady_clock::duration waited{};
  TLoopTimer debounce(loop, [&] {
    tickThread = std::this_thread::get_id();
    waited = std::chrono::steady_clock::now() - enabledAt;
    loop.Quit();
  }, 10);
  std::thread worker([&] {
    enabledAt = std::chrono::steady_clock::now();
    debounce.SetEnabled(true);
    debounce.SetEnabled(true);  // a burst of changes: still one countdown
  });
  worker.join();  // enabled before the loop runs, as well as while it sleeps
  loop.Run();
  EXPECT_EQ(tickThread, std::this_thread::get_id());
  // The tick came no sooner than the 10 ms interval after the first enable, showing the second
  // enable did not add a countdown.
  EXPECT_GE(waited, 10ms);

  // While the loop sleeps without any timer due, a switch from another
  // thread must wake it.
  TMainLoop sleeping;
  std::atomic<bool> ticked = false;
  TLoopTimer late(sleeping, [&] {
    ticked = true;
    sleeping.Quit();
  }, 5);
  std::thread waker([&] {
    // The 20 ms sleep lets the loop enter its wait with no timer due before the switch arrives.
    std::this_thread::sleep_for(20ms);
    late.SetEnabled(true);
  });
  sleeping.Run();
  waker.join();
  EXPECT_TRUE(ticked);
}

TEST(MainLoopTest, DestroyingATimerWaitsForItsRunningTick) {
  TMainLoop loop;
  std::atomic<bool> inTick = false, tickDone = false;
  auto timer = std::make_unique<TLoopTimer>(loop, [&] {
    inTick = true;
    std::this_thread::sleep_for(50ms);
    tickDone = true;
    loop.Quit();
  }, 1, true);
  std::thread runner([&] { loop.Run(); });
  while (!inTick) std::this_thread::yield();
  // Destroying the timer here while its tick runs on the runner thread must block until the tick
  // returns; tickDone being true proves it waited.
  timer.reset();
  EXPECT_TRUE(tickDone);
  runner.join();
}

TEST(MainLoopTest, WatchedDescriptorsRunOnTheLoopThread) {
  TMainLoop loop;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string got;
  loop.WatchDescriptor(fds[0], [&] {
    char c;
    // Reads one byte per call, so the loop must call back again for the second byte still in the
    // pipe.
    if (::read(fds[0], &c, 1) == 1) got += c;
    if (got.size() == 2) loop.Quit();
  });
  std::thread writer([&] { ASSERT_EQ(::write(fds[1], "ab", 2), 2); });
  loop.Run();
  writer.join();
  EXPECT_EQ(got, "ab");
  // The watch is removed before the descriptors are closed.
  loop.UnwatchDescriptor(fds[0]);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace mailwick
