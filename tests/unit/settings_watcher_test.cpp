#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/application.h"
#include "core/blacklists.h"
#include "core/file_notification.h"
#include "core/ini_file_notify.h"
#include "platform/files.h"
#include "temp_folder.h"

namespace mailwick {
namespace {

using namespace std::chrono_literals;
using testing::TTempFolder;

constexpr auto kPatience = 10s;  // for what must happen
// For what must not happen: many debounce intervals.
constexpr auto kQuiet = 150ms;

template <typename TCondition>
bool Eventually(TCondition condition, std::chrono::milliseconds within = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The main loop on a thread of its own, standing in for the main thread.
// `now` lets a test hold the debounce timer's clock still.
class TLoopThread {
 public:
  explicit TLoopThread(TMainLoop::TNow now = nullptr) : Loop(std::move(now)), Thread([this] { Loop.Run(); }) {}
  ~TLoopThread() {
    Loop.Quit();
    Thread.join();
  }
  std::thread::id Id() const { return Thread.get_id(); }

  TMainLoop Loop;

 private:
  std::thread Thread;
};

TEST(FileNotificationTest, FilterMaskIsTheSumOfTheKindsBits) {
  EXPECT_EQ(ChangeFilterMask({}), 0u);
  EXPECT_EQ(ChangeFilterMask({TChangeKind::LastWrite}), 16u);
  EXPECT_EQ(ChangeFilterMask({TChangeKind::FileName, TChangeKind::Size, TChangeKind::Creation}), 73u);
  EXPECT_EQ(ChangeFilterMask({TChangeKind::FileName, TChangeKind::FolderName, TChangeKind::Attributes,
                              TChangeKind::Size, TChangeKind::LastWrite, TChangeKind::LastAccess,
                              TChangeKind::Creation}),
            127u);
}

TEST(FileNotificationTest, ABurstOfChangesGivesOneOnChangeAndALaterChangeAnother) {
  TTempFolder folder;
  std::atomic<int64_t> clockMs{0};
  TLoopThread main([&] { return TMainLoop::TTimePoint{} + std::chrono::milliseconds(clockMs.load()); });
  std::atomic<int> changes{0};
  std::atomic<bool> onMainThread{true};

  TFileNotification notification(main.Loop);
  EXPECT_EQ(notification.Filter(), TChangeKinds{TChangeKind::LastWrite});
  EXPECT_FALSE(notification.WatchSubTree());
  notification.SetDirectory(folder.Path());
  notification.SetOnChange([&](TFileNotification& sender) {
    // On the main thread, with the timer off before the handler runs.
    if (std::this_thread::get_id() != main.Id() || &sender != &notification || sender.DebounceTimer().Enabled())
      onMainThread = false;
    ++changes;
  });
  notification.Activate();
  ASSERT_TRUE(notification.Active());
  ASSERT_TRUE(notification.Thread()->Watching());

  // The clock stands still, so the whole burst falls within one interval.
  folder.Write("mailwick.ini", "[general]\r\n");
  folder.Write("blacklist_ip.txt", "10.0.0.1\r\n");
  folder.Write("mailwick.ini", "[general]\r\ndomain=x\r\n");
  ASSERT_TRUE(Eventually([&] { return notification.DebounceTimer().Enabled(); }));
  std::this_thread::sleep_for(kQuiet);  // lets the worker take in the rest of the burst
  EXPECT_EQ(changes, 0);

  clockMs += kDebounceIntervalMs;
  main.Loop.Post(0);  // unhandled: only wakes the loop to look at the clock
  ASSERT_TRUE(Eventually([&] { return changes == 1; }));
  clockMs += 1000;
  main.Loop.Post(0);
  std::this_thread::sleep_for(kQuiet);
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(notification.DebounceTimer().Enabled());

  folder.Write("mailwick.ini", "[general]\r\ndomain=y\r\n");
  ASSERT_TRUE(Eventually([&] { return notification.DebounceTimer().Enabled(); }));
  clockMs += kDebounceIntervalMs;
  main.Loop.Post(0);
  EXPECT_TRUE(Eventually([&] { return changes == 2; }));
  EXPECT_TRUE(onMainThread);
}

TEST(FileNotificationTest, DeactivateStopsAnIdleWorkerPromptlyAndForGood) {
  TTempFolder folder;
  TLoopThread main;
  std::atomic<int> changes{0};
  TFileNotification notification(main.Loop);
  notification.SetDirectory(folder.Path());
  notification.SetOnChange([&](TFileNotification&) { ++changes; });
  notification.Activate();
  notification.Activate();  // no second thread
  std::this_thread::sleep_for(20ms);  // the worker is waiting by now

  const auto start = std::chrono::steady_clock::now();
  notification.Deactivate();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_FALSE(notification.Active());
  EXPECT_EQ(notification.Thread(), nullptr);
  notification.Deactivate();

  folder.Write("mailwick.ini", "[general]\r\n");
  std::this_thread::sleep_for(kQuiet);
  EXPECT_FALSE(notification.DebounceTimer().Enabled());
  EXPECT_EQ(changes, 0);

  // Active again, it watches again.
  notification.Activate();
  folder.Write("mailwick.ini", "[general]\r\ndebug=1\r\n");
  EXPECT_TRUE(Eventually([&] { return changes == 1; }));
}

TEST(FileNotificationTest, AFolderThatCannotBeWatchedLeavesItInertWithoutError) {
  TTempFolder folder;
  folder.Write("plain.txt", "");
  TLoopThread main;
  std::atomic<int> changes{0};
  for (const std::string& directory : {folder.Path() + "missing/", folder.Path() + "plain.txt"}) {
    SCOPED_TRACE(directory);
    TFileNotification notification(main.Loop);
    notification.SetDirectory(directory);
    notification.SetOnChange([&](TFileNotification&) { ++changes; });
    ASSERT_NO_THROW(notification.Activate());
    EXPECT_TRUE(notification.Active());
    EXPECT_FALSE(notification.Thread()->Watching());
    CreateFolders(folder.Path() + "missing");
    folder.Write("missing/mailwick.ini", "");
    std::this_thread::sleep_for(kQuiet);
    EXPECT_EQ(changes, 0);
    notification.Deactivate();
    std::filesystem::remove_all(folder.Path() + "missing");
  }
}

// The settings watcher proper, over a real settings file. Reloads are counted
// by the "busy" tray state every load posts.
class IniFileNotifyTest : public ::testing::Test {
 protected:
  IniFileNotifyTest() : Settings(Folder.Path(), Folder.Path() + "mailwick.ini", Link) {
    Link.Attach([this](uint32_t message, uintptr_t wParam, intptr_t) {
      if (message == WM_TRAYSTATE && wParam == static_cast<uintptr_t>(TTrayState::Busy)) ++Loads;
    });
  }

  void WriteIni(const std::string& text) { Folder.Write("mailwick.ini", text); }
  std::string Domain() const { return Settings.Values().domain; }

  std::vector<std::string> TakeReports() {
    std::lock_guard guard(ReportLock);
    return std::move(Reports);
  }

  TTempFolder Folder;
  TMainWindowLink Link;
  TSettings Settings;
  std::atomic<int> Loads{0};
  std::mutex ReportLock;
  std::vector<std::string> Reports;
  TLoopThread Main;
  TIniFileNotify::TReport Report = [this](const std::string& text) {
    std::lock_guard guard(ReportLock);
    Reports.push_back(text);
  };
};

TEST_F(IniFileNotifyTest, AHandEditReloadsOnceEvenThoughTheReloadCreatesFolders) {
  WriteIni("[general]\r\ndomain=old.org\r\n");
  Settings.LoadSettings();
  TIniFileNotify notify(Settings, Main.Loop, Report);
  EXPECT_EQ(notify.Notifier().Directory(), Folder.Path());
  EXPECT_FALSE(notify.Notifier().WatchSubTree());
  Loads = 0;

  std::filesystem::remove(Folder.Path() + "relay");
  WriteIni("[general]\r\ndomain=new.org\r\n[clients]\r\nclient0=bob@new.org;;0;bob;pw\r\n");
  // The account's folders come last in a load.
  ASSERT_TRUE(Eventually([&] { return FolderExists(Folder.Path() + "bob@new.org/outbound"); }));
  EXPECT_EQ(Domain(), "new.org");
  EXPECT_TRUE(Settings.FindClientByUser("bob"));
  EXPECT_TRUE(FolderExists(Folder.Path() + "relay"));
  std::this_thread::sleep_for(kQuiet);
  EXPECT_EQ(Loads, 1);
  EXPECT_TRUE(TakeReports().empty());
}

TEST_F(IniFileNotifyTest, OnlyFilesWrittenDirectlyInTheProgramFolderReload) {
  WriteIni("[general]\r\ndomain=file.org\r\n");
  Folder.Write("logs/local.log", "");
  CreateFolders(Folder.Path() + "bob@file.org/inbound");
  TIniFileNotify notify(Settings, Main.Loop, Report);
  // What is in memory differs from the file, so any reload shows.
  TSettingsValues values = Settings.Values();
  values.domain = "memory.org";
  Settings.SetValues(values);

  WriteFileDurably(Folder.Path() + "bob@file.org/inbound/00001.msg", "Subject: x\r\n", TWriteMode::CreateNew);
  Folder.Write("logs/local.log", "2024-01-01 10:00:00 : line\r\n");
  CreateFolders(Folder.Path() + "spam");
  std::this_thread::sleep_for(kQuiet);
  EXPECT_EQ(Domain(), "memory.org");
  EXPECT_EQ(Loads, 0);

  // A blacklist entry added the program's own way (temporary name, rename).
  TBlacklists(Folder.Path()).AddToEmailBlacklist("spammer@bad.org");
  EXPECT_TRUE(Eventually([&] { return Domain() == "file.org"; }));
}

TEST_F(IniFileNotifyTest, AFailingReloadIsReportedAndTheWatchGoesOn) {
  WriteIni("[general]\r\ndomain=old.org\r\n");
  TIniFileNotify notify(Settings, Main.Loop, Report);
  WriteIni("[general]\r\ndomain=half.org\r\n[services]\r\nwebport=70000\r\n");
  std::vector<std::string> reports;
  ASSERT_TRUE(Eventually([&] { return !(reports = TakeReports()).empty(); }));
  EXPECT_EQ(reports, (std::vector<std::string>{"Range check error"}));
  EXPECT_EQ(Domain(), "half.org");  // what came before the bad value took effect

  WriteIni("[general]\r\ndomain=good.org\r\n[services]\r\nwebport=8080\r\n");
  EXPECT_TRUE(Eventually([&] { return Domain() == "good.org"; }));
  EXPECT_EQ(Settings.Values().webport, 8080);
}

// The whole program on a loop thread: the watcher runs from the start, is
// away while the program saves the settings, and is gone after the quit.
TEST(SettingsWatcherApplicationTest, HandEditsReachTheSettingsButNotTheServicesUntilApplied) {
  TTempFolder folder;
  // No listening services: a unit test binds no ports.
  const std::string services = "[services]\r\npop=0\r\nsmtp=0\r\n";
  folder.Write("mw.ini", "[general]\r\ndelivertimer=300\r\ndomain=old.org\r\n" + services + "deliver=1\r\n");
  std::mutex reportLock;
  std::vector<std::string> reports;
  TApplicationOptions options;
  options.HandleSignals = false;
  options.Actions.ReportError = [&](const std::string& text) {
    std::lock_guard guard(reportLock);
    reports.push_back(text);
  };
  options.Actions.RegisterAutostart = [] {};
  TApplication application({folder.Path() + "mw", folder.Path(), folder.Path() + "mw.ini"}, options);
  std::atomic<int> status{-1};
  std::thread main([&] { status = application.Run(); });
  const TLoopTimer& timer = application.Form().DeliverMailTimer();
  ASSERT_TRUE(Eventually([&] { return timer.Enabled(); }));
  EXPECT_EQ(timer.Interval(), 300000u);

  folder.Write("mw.ini", "[general]\r\ndelivertimer=600\r\ndomain=new.org\r\n" + services + "deliver=0\r\n");
  ASSERT_TRUE(Eventually([&] { return application.Settings().Values().domain == "new.org"; }));
  std::this_thread::sleep_for(kQuiet);
  EXPECT_TRUE(timer.Enabled());
  EXPECT_EQ(timer.Interval(), 300000u);

  // The program's own save: every load makes the "relay" folder, a save with
  // relaying off does not, so its absence shows that no reload followed.
  std::filesystem::remove(folder.Path() + "relay");
  TSettingsValues values = application.Settings().Values();
  values.domain = "saved.org";
  values.deliver = true;
  application.Settings().SetValues(values);
  application.Settings().SaveSettings();
  // The save applies the services, which takes the new interval.
  ASSERT_TRUE(Eventually([&] { return timer.Interval() == 600000u; }));
  std::this_thread::sleep_for(kQuiet);
  EXPECT_FALSE(FolderExists(folder.Path() + "relay"));

  // Watching again after the save.
  folder.Write("mw.ini", "[general]\r\ndomain=after.org\r\n" + services);
  EXPECT_TRUE(Eventually([&] { return application.Settings().Values().domain == "after.org"; }));

  application.Quit();
  main.join();
  EXPECT_EQ(status, kExitSuccess);
  std::lock_guard guard(reportLock);
  EXPECT_TRUE(reports.empty());
}

}  // namespace
}  // namespace mailwick
