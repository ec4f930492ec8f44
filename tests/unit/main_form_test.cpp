/*
 * Drives the main form against fakes that write each call into one shared journal, so tests can
 * check the order in which services are switched, greetings set, and mail delivered and fetched.
 * The fixture owns a hand-driven clock: RunUntil advances it one millisecond at a time and
 * dispatches whatever the loop has due, so timer ticks land on exact milliseconds. Error reports
 * and opened targets are captured through the shell actions rather than shown. The last test runs
 * a whole application in a temporary folder, with Quit requested before Run starts.
 */
#include "core/main_form.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "core/application.h"
#include "platform/files.h"

namespace mailwick {
namespace {

using namespace std::chrono_literals;

// Creates a uniquely named folder under the system temp directory and removes it with all its
// contents on destruction. Path ends in a slash, so callers append file names directly.
class TTempFolder {
 public:
  TTempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mailwick-form-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place, which is why the pattern is passed as a
    // writable buffer and then kept as the path.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    Path = pattern + "/";
  }
  ~TTempFolder() { std::filesystem::remove_all(Path); }
  std::string Path;
};

using TJournal = std::vector<std::string>;

// Stands in for a listening server. Every switch is journalled before it can fail, so a refused
// bind still appears as "pop listen" in the journal.
class TFakeListening : public TListeningService {
 public:
  TFakeListening(std::string name, TJournal& journal) : Name(std::move(name)), Journal(journal) {}
  bool Listening() const override { return IsListening; }
  void SetListening(bool listening) override {
    Journal.push_back(Name + (listening ? " listen" : " close"));
    // On failure IsListening is left as it was, so Listening() keeps reporting the previous state.
    if (listening && BindFails) throw std::runtime_error("Could not bind socket. Address and port are already in use.");
    IsListening = listening;
  }
  void SetGreetingText(std::string greeting) override { Journal.push_back(Name + " greeting '" + greeting + "'"); }

  bool IsListening = false;
  bool BindFails = false;

 private:
  std::string Name;
  TJournal& Journal;
};

// Records start and stop. A non-empty StartFailure makes Start throw after journalling, modelling
// a server that does not come up.
class TFakeSwitchable : public TSwitchableService {
 public:
  TFakeSwitchable(std::string name, TJournal& journal) : Name(std::move(name)), Journal(journal) {}
  void Start() override {
    Journal.push_back(Name + " start");
    if (!StartFailure.empty()) throw std::runtime_error(StartFailure);
  }
  void Stop() override { Journal.push_back(Name + " stop"); }

  std::string StartFailure;

 private:
  std::string Name;
  TJournal& Journal;
};

// The main form on a hand-driven clock with every service faked.
class MainFormTest : public ::testing::Test {
 protected:
  // Order matters here. Folder comes before Settings and Logs. Elapsed comes before Loop, whose
  // clock lambda reads it. The fakes, journal and capture vectors all come before Form, which
  // receives the fakes by pointer and the rest through lambdas.
  MainFormTest()
      : Settings(Folder.Path, Folder.Path + "mailwick.ini", Link),
        Logs(Folder.Path, Settings, Link),
        Loop([this] { return TMainLoop::TTimePoint{} + Elapsed; }),
        Pop3("pop", Journal),
        Smtp("smtp", Journal),
        Web("web", Journal),
        Admin("admin", Journal),
        Form(Settings, Logs, Link, Loop, Tray,
             TShellServices{&Pop3, &Smtp, &Web, &Admin,
                            [this] {
                              // The delivery step is journalled first. OnDeliver then lets a test
                              // run its own code inside the tick, for example a second tick or a
                              // throw.
                              Journal.push_back("deliver");
                              if (OnDeliver) OnDeliver();
                            },
                            [this] { Journal.push_back("retrieve"); }},
             TShellActions{[this](const std::string& text) { Reports.push_back(text); },
                           [this](const std::string& target) { Opened.push_back(target); },
                           [this] {
                             Journal.push_back("autostart");
                             // Journalled before throwing, so a test can see that registration was
                             // attempted even when it fails.
                             if (AutostartFails) throw std::runtime_error("Permission denied: autostart");
                           }}) {}

  void Use(const TSettingsValues& values) { Settings.SetValues(values); }
  void WriteIni(const std::string& text) { std::ofstream(Folder.Path + "mailwick.ini") << text; }

  // Stepping one millisecond per pass makes each due timer fire at its exact time rather than
  // several fire together in one late pass.
  void RunUntil(std::chrono::milliseconds until) {
    while (Elapsed < until) {
      Elapsed += 1ms;
      Loop.DispatchPending();
    }
  }

  std::vector<std::string> Lines(TLogName log) const { return Logs.LogBufferLines(log); }
  // Reads the log file back and splits it at CRLF. Text after the last CRLF is dropped, and a
  // missing file yields no lines.
  std::vector<std::string> FileLines(TLogName log) const {
    auto text = TryReadWholeFile(Logs.LogFilePath(log));
    if (!text) return {};
    std::vector<std::string> lines;
    size_t start = 0, end;
    while ((end = text->find("\r\n", start)) != std::string::npos) {
      lines.push_back(text->substr(start, end - start));
      start = end + 2;
    }
    return lines;
  }

  static bool EndsWith(const std::string& text, std::string_view tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
  }

  TTempFolder Folder;
  TMainWindowLink Link;
  TSettings Settings;
  TLogs Logs;
  std::chrono::milliseconds Elapsed{0};
  TMainLoop Loop;
  TTrayIcon Tray;
  TJournal Journal;
  TFakeListening Pop3, Smtp;
  TFakeSwitchable Web, Admin;
  std::function<void()> OnDeliver;
  bool AutostartFails = false;
  std::vector<std::string> Reports;
  std::vector<std::string> Opened;
  TMainForm Form;
};

TEST_F(MainFormTest, ApplyServiceSettingsSwitchesInOrderAndLogsOnlyChanges) {
  TSettingsValues values;
  values.domain = "example.org";
  values.web = true;
  values.deliver = true;
  values.delivertimer = 300;
  Use(values);
  Form.ApplyServiceSettings();
  // POP3 is switched and greeted before SMTP, then the web server starts. POP3's greeting gets a
  // "+OK " prefix, while SMTP's is the bare domain.
  EXPECT_EQ(Journal, (TJournal{"pop listen", "pop greeting '+OK example.org'", "smtp listen",
                               "smtp greeting 'example.org'", "web start"}));
  EXPECT_TRUE(Form.DeliverMailTimer().Enabled());
  // delivertimer is in seconds and the timer interval in milliseconds, so 300 becomes 300000.
  EXPECT_EQ(Form.DeliverMailTimer().Interval(), 300000u);
  ASSERT_EQ(Lines(TLogName::Pop).size(), 1u);
  EXPECT_TRUE(EndsWith(Lines(TLogName::Pop)[0], " : Service started."));
  ASSERT_EQ(Lines(TLogName::Smtp).size(), 1u);
  EXPECT_TRUE(EndsWith(Lines(TLogName::Smtp)[0], " : Service started."));

  // The same settings again change nothing in the logs.
  Form.ApplyServiceSettings();
  EXPECT_EQ(Lines(TLogName::Pop).size(), 1u);

  values.pop = false;
  values.web = false;
  values.domain = "";
  Use(values);
  Journal.clear();
  Form.ApplyServiceSettings();
  // Applied twice so the test can show the second call adds no log line.
  Form.ApplyServiceSettings();
  // The journal holds the first call's switches: POP3 closes, both greetings go out with the empty
  // domain, and the web server stops.
  EXPECT_EQ(Journal[0], "pop close");
  EXPECT_EQ(Journal[1], "pop greeting '+OK '");
  EXPECT_EQ(Journal[3], "smtp greeting ''");
  EXPECT_EQ(Journal[4], "web stop");
  ASSERT_EQ(Lines(TLogName::Pop).size(), 2u);  // exactly one "Service stopped."
  EXPECT_TRUE(EndsWith(Lines(TLogName::Pop)[1], " : Service stopped."));
  // SMTP stayed on, so its log gains no line.
  EXPECT_EQ(Lines(TLogName::Smtp).size(), 1u);
  EXPECT_TRUE(Reports.empty());
}

TEST_F(MainFormTest, AFailingStepEndsTheRoutineAndIsReported) {
  TSettingsValues values;
  values.web = true;
  values.deliver = true;
  Use(values);
  Pop3.BindFails = true;
  // Going through WindowProc, the routine's exception becomes one entry in Reports instead of
  // reaching the caller.
  Form.WindowProc({WM_APPLYSERVICES, 0, 0});
  EXPECT_EQ(Reports, (std::vector<std::string>{"Could not bind socket. Address and port are already in use."}));
  EXPECT_EQ(Journal, (TJournal{"pop listen"}));  // no SMTP, web server or timer
  EXPECT_FALSE(Form.DeliverMailTimer().Enabled());
  EXPECT_TRUE(Lines(TLogName::Pop).empty());  // nothing claims a start that failed

  // A web server that does not come up: POP3 and SMTP keep their new state.
  Pop3.BindFails = false;
  // With POP3 fixed, the first failure is now the web server. Steps before it have already taken
  // effect, while the timer, applied after it, stays off.
  Web.StartFailure = "Web server failed to start.";
  Journal.clear();
  Reports.clear();
  Form.WindowProc({WM_APPLYSERVICES, 0, 0});
  EXPECT_EQ(Reports, (std::vector<std::string>{"Web server failed to start."}));
  EXPECT_TRUE(Pop3.Listening());
  EXPECT_TRUE(Smtp.Listening());
  EXPECT_FALSE(Form.DeliverMailTimer().Enabled());
}

TEST_F(MainFormTest, TimerFollowsTheSwitchesAndRejectsBadIntervals) {
  struct Case {
    int32_t delivertimer;
    bool deliver, retrieve;
    bool enabled;
    uint32_t interval;
    const char* failure;
  } cases[] = {
      {300, false, false, false, 300000, nullptr},
      {60, true, false, true, 60000, nullptr},
      {60, false, true, true, 60000, nullptr},
      {0, true, false, true, 0, nullptr},  // on, never ticking, not reported
      {2147483, true, true, true, 2147483000u, nullptr},
      {-1, true, false, true, 120000, "Range check error"},
      {2147484, true, false, true, 120000, "Integer overflow"},
      {-2147484, true, false, true, 120000, "Integer overflow"},
  };
  // Each case starts from a timer that is on at 120 s. A refused value is reported and leaves
  // 120000 ms in place. For example, 2147483 s gives 2147483000 ms. 2147484 s times 1000 exceeds
  // 2147483647, the int32 maximum, and is refused as an integer overflow, while -1 is refused as a
  // range check error.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delivertimer);
    TSettingsValues values;
    values.pop = values.smtp = false;
    values.deliver = true;
    values.delivertimer = 120;
    Use(values);
    Form.ApplyServiceSettings();  // the timer as it was: on, 120 s
    values.delivertimer = c.delivertimer;
    values.deliver = c.deliver;
    values.retrieve = c.retrieve;
    Use(values);
    Reports.clear();
    Form.WindowProc({WM_APPLYSERVICES, 0, 0});
    EXPECT_EQ(Form.DeliverMailTimer().Enabled(), c.enabled);
    EXPECT_EQ(Form.DeliverMailTimer().Interval(), c.interval);
    EXPECT_EQ(Reports, c.failure ? std::vector<std::string>{c.failure} : std::vector<std::string>{});
  }
}

TEST_F(MainFormTest, ReapplyingRestartsTheCountdownOnlyForANewIntervalOrASwitchOn) {
  TSettingsValues values;
  values.pop = values.smtp = false;
  values.deliver = true;
  values.delivertimer = 1;
  Use(values);
  std::vector<int64_t> ticks;
  OnDeliver = [&] { ticks.push_back(Elapsed.count()); };
  Form.ApplyServiceSettings();
  RunUntil(500ms);
  Form.ApplyServiceSettings();  // unchanged: the countdown runs on
  RunUntil(1500ms);
  values.delivertimer = 2;
  Use(values);
  Form.ApplyServiceSettings();  // new interval: counts from here
  RunUntil(3600ms);
  values.delivertimer = -5;
  Use(values);
  Form.WindowProc({WM_APPLYSERVICES, 0, 0});  // refused, nothing restarts
  RunUntil(6000ms);
  // Traced: a 1 s interval applied at 0 ticks at 1000, and the unchanged reapply at 500 does not
  // move it. The 2 s interval set at 1500 gives 3500 and then 5500, and the refused -5 at 3600
  // leaves that countdown running.
  EXPECT_EQ(ticks, (std::vector<int64_t>{1000, 3500, 5500}));
}

TEST_F(MainFormTest, TickFlushesInOrderThenDeliversThenRetrieves) {
  TSettingsValues values;
  values.retrieve = false;
  Use(values);
  for (TLogName log : kAllLogs) Logs.LogLine(log, "line");
  bool flushedBeforeDelivery = false;
  OnDeliver = [&] {
    // One line on file means the web log was written before delivery began.
    flushedBeforeDelivery = FileLines(TLogName::Web).size() == 1;
    Form.DeliverMailTimerTimer();  // a tick overtaking this one returns at once
    EXPECT_TRUE(Form.TimerBusy());
  };
  // This outer tick reaches delivery, and the hook then calls a nested tick while the outer one is
  // still busy.
  Form.DeliverMailTimerTimer();
  EXPECT_TRUE(flushedBeforeDelivery);
  EXPECT_EQ(Journal, (TJournal{"deliver"}));  // "retrieve" is off
  EXPECT_FALSE(Form.TimerBusy());

  values.retrieve = true;
  Use(values);
  OnDeliver = nullptr;
  Journal.clear();
  Form.DeliverMailTimerTimer();
  EXPECT_EQ(Journal, (TJournal{"deliver", "retrieve"}));
}

TEST_F(MainFormTest, AFailingTickStepEndsTheTickAndClearsTimerBusy) {
  TSettingsValues values;
  values.retrieve = true;
  Use(values);
  for (TLogName log : kAllLogs) Logs.LogLine(log, "line");
  // The "pop" log cannot be appended to: a folder stands where its file goes.
  ASSERT_TRUE(CreateFolders(Logs.LogFilePath(TLogName::Pop)));
  Form.DeliverMailTimerTimer();
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_NE(Reports[0].find("pop.log"), std::string::npos);
  EXPECT_EQ(FileLines(TLogName::Retrieval).size(), 1u);  // flushed before "pop"
  EXPECT_EQ(Lines(TLogName::Smtp).size(), 1u);           // after it: waits for the next tick
  EXPECT_TRUE(Journal.empty());                          // no delivery, no fetch
  EXPECT_FALSE(Form.TimerBusy());

  // Removing the folder lets every flush succeed again, so the next failure comes from the
  // delivery step.
  std::filesystem::remove(Logs.LogFilePath(TLogName::Pop));
  Reports.clear();
  // Delivery throws, so the tick ends before the fetch, reports the message and still clears
  // TimerBusy.
  OnDeliver = [] { throw std::runtime_error("Disk full"); };
  Form.DeliverMailTimerTimer();
  EXPECT_EQ(Reports, (std::vector<std::string>{"Disk full"}));
  EXPECT_EQ(Journal, (TJournal{"deliver"}));  // the fetch waits
  EXPECT_FALSE(Form.TimerBusy());
}

TEST_F(MainFormTest, PostedMessagesTrayAndMenu) {
  WriteIni("[services]\r\nwebroot=/srv/www\r\n");
  Form.FormCreate();
  Loop.DispatchPending();  // the load's tray states and the service start
  EXPECT_EQ(Tray.IconName(), "BLUE");
  EXPECT_EQ(Tray.Tip(), "Mailwick");

  const std::pair<uintptr_t, const char*> states[] = {{1, "RED"}, {2, "GREEN"}, {3, "GREEN"}, {0, "BLUE"}};
  for (auto [state, icon] : states) {
    Link.PostToMainWindow(WM_TRAYSTATE, state);
    Loop.DispatchPending();
    EXPECT_EQ(Tray.IconName(), icon) << state;
  }
  // A session thread's state shows at once, the last setter winning, and
  // leaves nothing queued for the main thread.
  std::thread session([this] {
    TTrayStateScope serving(Link, TTrayState::ClientServed);
    EXPECT_EQ(Tray.IconName(), "GREEN");
  });
  session.join();
  // Leaving the scope restores BLUE directly from the session thread, without posting a message.
  EXPECT_EQ(Tray.IconName(), "BLUE");
  EXPECT_EQ(Loop.DispatchPending(), 0u);

  Logs.LogLine(TLogName::Local, "waiting");
  Journal.clear();
  // WM_DELIVERNOW runs only the delivery step, unlike a timer tick, so it neither fetches nor
  // flushes the waiting log line.
  Link.PostToMainWindow(WM_DELIVERNOW);
  Loop.DispatchPending();
  EXPECT_EQ(Journal, (TJournal{"deliver"}));        // no fetch
  EXPECT_EQ(Lines(TLogName::Local).size(), 1u);     // and no flush

  // Removing the tray and changing its tip first lets the checks below show that the dispatched
  // messages show the icon again and restore the tip.
  Tray.Remove();
  Tray.SetTip("something else");
  Link.PostToMainWindow(WM_TRAYICON, kTrayIconId, kMouseMove);
  Link.PostToMainWindow(WM_TRAYICON, kTrayIconId, kRightButtonDown);
  Link.PostToMainWindow(WM_TRAYICON, kTrayIconId, kLeftDoubleClick);
  Link.PostToMainWindow(WM_COMMAND, static_cast<uintptr_t>(TMenuItem::Web));
  Link.PostToMainWindow(WM_COMMAND, static_cast<uintptr_t>(TMenuItem::Status));
  Loop.DispatchPending();
  EXPECT_TRUE(Tray.Shown());
  EXPECT_EQ(Tray.Tip(), "Mailwick");
  // Three of the five messages open a target. "/srv/www/index.htm" is built from the webroot
  // written to the ini at the start of the test.
  EXPECT_EQ(Opened, (std::vector<std::string>{"http://127.0.0.1:5689", "/srv/www/index.htm", "http://127.0.0.1:5689"}));
  EXPECT_TRUE(Reports.empty());
}

TEST_F(MainFormTest, FormCreateLoadsQueuesTheServicesAndStartsTheAdminSite) {
  WriteIni("[general]\r\ndomain=example.org\r\n[services]\r\npop=0\r\nsmtp=1\r\n");
  Form.FormCreate();
  EXPECT_TRUE(Tray.Shown());
  EXPECT_EQ(Settings.Values().domain, "example.org");
  // FormCreate starts only the admin site directly. The POP3, SMTP and web switches are queued for
  // the loop.
  EXPECT_EQ(Journal, (TJournal{"admin start"}));  // the services wait for the loop
  Loop.DispatchPending();
  EXPECT_EQ(Journal, (TJournal{"admin start", "pop close", "pop greeting '+OK example.org'", "smtp listen",
                               "smtp greeting 'example.org'", "web stop"}));
}

TEST_F(MainFormTest, FormCreateFailsOnABadSettingsFileOrAnAdminSiteThatDoesNotStart) {
  // A web port of 70000 makes the load throw a range error before any service is touched.
  WriteIni("[services]\r\nwebport=70000\r\n");
  EXPECT_THROW(Form.FormCreate(), std::range_error);
  EXPECT_TRUE(Journal.empty());

  WriteIni("");
  // With valid settings, an admin site that fails to start makes FormCreate itself throw.
  Admin.StartFailure = "HTTP server failed to start.";
  EXPECT_THROW(Form.FormCreate(), std::runtime_error);
}

TEST_F(MainFormTest, CloseWritesLogsAndAutostartEvenWhenTheEntryFails) {
  WriteIni("[general]\r\ndebug=1\r\n");
  Form.FormCreate();
  Loop.DispatchPending();
  Logs.LogLine(TLogName::Smtp, "last words");
  AutostartFails = true;
  Journal.clear();
  Link.PostToMainWindow(WM_COMMAND, static_cast<uintptr_t>(TMenuItem::Quit));
  Link.PostToMainWindow(WM_DELIVERNOW);  // after Quit: never dispatched
  Loop.DispatchPending();
  EXPECT_TRUE(Loop.QuitRequested());
  // Quitting registers autostart, and its failure is reported while the logs are still written
  // with a closing line.
  EXPECT_EQ(Journal, (TJournal{"autostart"}));
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_NE(Reports[0].find("Permission denied: autostart"), std::string::npos);
  for (TLogName log : kAllLogs) {
    auto lines = FileLines(log);
    ASSERT_FALSE(lines.empty()) << LogNameText(log);
    EXPECT_TRUE(EndsWith(lines.back(), " : Shutting down.")) << LogNameText(log);
  }
  auto smtp = FileLines(TLogName::Smtp);
  ASSERT_GE(smtp.size(), 2u);
  // The buffered line reaches the file just before the shutdown line.
  EXPECT_TRUE(EndsWith(smtp[smtp.size() - 2], " : last words"));

  // Destroying the form stops the admin site last and takes the tray icon down.
  Form.FormDestroy();
  EXPECT_EQ(Journal.back(), "admin stop");
  EXPECT_FALSE(Tray.Shown());
  Link.PostToMainWindow(WM_DELIVERNOW);  // the window is gone: dropped
}

TEST(ApplicationTest, RunsInAFolderOfItsOwnUntilQuit) {
  TTempFolder folder;
  std::ofstream(folder.Path + "mw.ini") << "[general]\r\ndebug=1\r\n";
  std::vector<std::string> reports;
  int autostarts = 0;
  TApplicationOptions options;
  options.HandleSignals = false;
  options.Actions.ReportError = [&](const std::string& text) { reports.push_back(text); };
  options.Actions.RegisterAutostart = [&] { ++autostarts; };
  TApplication application({folder.Path + "mw", folder.Path, folder.Path + "mw.ini"}, options);
  // Quit is requested on another thread and joined before Run. Run still performs the startup,
  // registers autostart once, and writes the shutdown lines before returning success.
  std::thread quitter([&] { application.Quit(); });
  quitter.join();
  EXPECT_EQ(application.Run(), kExitSuccess);
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(autostarts, 1);
  EXPECT_FALSE(application.Tray().Shown());
  EXPECT_TRUE(FolderExists(folder.Path + "relay"));
  auto pop = TryReadWholeFile(folder.Path + "logs/pop.log");
  ASSERT_TRUE(pop);
  EXPECT_NE(pop->find(" : Shutting down.\r\n"), std::string::npos);

  TTempFolder failing;
  std::ofstream(failing.Path + "mw.ini") << "[services]\r\nwebport=-1\r\n";
  // webport=-1 fails the load with a range check error. Run returns kExitStartFailure without
  // creating the logs folder or registering autostart again.
  TApplication broken({failing.Path + "mw", failing.Path, failing.Path + "mw.ini"}, options);
  reports.clear();
  EXPECT_EQ(broken.Run(), kExitStartFailure);
  EXPECT_EQ(reports, (std::vector<std::string>{"Range check error"}));
  EXPECT_EQ(autostarts, 1);  // a failed start ends at once
  EXPECT_FALSE(FolderExists(failing.Path + "logs"));
}

}  // namespace
}  // namespace mailwick
