/*
 * Exercises the per-log buffers. Lines are stamped by an injected clock and held in memory until a
 * flush appends them to logs/<name>.log with CRLF endings. Purging drops expired lines from the
 * start of a file. Settings is built before Logs because Logs reads the debug switch and the days
 * to keep through it, and SetDebug changes those between the steps of a test. Each test reads the
 * resulting file back through the temporary folder.
 */
#include "core/logs.h"

#include <gtest/gtest.h>

#include "platform/log_timestamp.h"
#include "temp_folder.h"

namespace mailwick {
namespace {

using testing::TTempFolder;

class LogsTest : public ::testing::Test {
 protected:
  // Members initialise in declaration order, so Folder, Link and Settings exist before Logs takes
  // them. The clock lambda reads Now on every call, so changing Now later would move every new
  // stamp.
  LogsTest()
      : Settings(Folder.Path(), Folder.Path() + "mailwick.ini", Link),
        Logs(Folder.Path(), Settings, Link, [this] { return Now; }) {}

  void SetDebug(bool debug, int days = 30) {
    TSettingsValues values;
    values.debug = debug;
    values.daystokeeplogs = days;
    Settings.SetValues(values);
  }
  // Builds the exact prefix that a line stamped at `when` carries, using the same formatters Logs
  // uses, so expectations never hard-code a date format.
  std::string Stamp(std::time_t when) const { return FormatLogDate(when) + " " + FormatLogTime(when) + " : "; }
  std::string File(TLogName log) const { return Folder.Read("logs/" + std::string(LogNameText(log)) + ".log"); }

  TTempFolder Folder;
  TMainWindowLink Link;
  TSettings Settings;
  std::time_t Now = 1765500000;  // a fixed moment, so stamps are predictable
  TLogs Logs;
};

TEST_F(LogsTest, LineIsTimestampThenTextAndFilePathFollowsTheName) {
  Logs.LogLine(TLogName::Smtp, "Service started.");
  Logs.LogSeparator(TLogName::Smtp);
  EXPECT_EQ(Logs.LogBufferLines(TLogName::Smtp), (std::vector<std::string>{Stamp(Now) + "Service started.", ""}));
  EXPECT_EQ(Logs.LogFilePath(TLogName::Retrieval), Folder.Path() + "logs/retrieval.log");
  EXPECT_EQ(ParseLogName("web"), TLogName::Web);
  EXPECT_EQ(ParseLogName("WEB"), std::nullopt);
}

TEST_F(LogsTest, FlushAppendsTheBufferAndAddsLogFlushedOnlyInDebug) {
  SetDebug(true);
  Logs.FlushLog(TLogName::Pop);  // empty buffer: nothing written
  EXPECT_FALSE(Folder.Exists("logs/pop.log"));

  Logs.LogLine(TLogName::Pop, "one");
  Logs.LogLine(TLogName::Pop, "two");
  Logs.LogDebug(TLogName::Pop, "three");
  Logs.FlushLog(TLogName::Pop);
  EXPECT_EQ(File(TLogName::Pop),
            Stamp(Now) + "one\r\n" + Stamp(Now) + "two\r\n" + Stamp(Now) + "three\r\n" + Stamp(Now) + "Log flushed.\r\n");
  EXPECT_TRUE(Logs.LogBufferLines(TLogName::Pop).empty());

  SetDebug(false);
  Logs.LogDebug(TLogName::Pop, "hidden");
  Logs.LogLine(TLogName::Pop, "four");
  Logs.FlushLog(TLogName::Pop);
  // Keeps only the last line. rfind starts three characters before the end, which skips the final
  // CRLF and finds the line break before it. No "Log flushed." follows with debug off, and
  // "hidden" never reached the buffer.
  EXPECT_EQ(File(TLogName::Pop).substr(File(TLogName::Pop).rfind("\r\n", File(TLogName::Pop).size() - 3) + 2),
            Stamp(Now) + "four\r\n");
}

TEST_F(LogsTest, PurgeRemovesExpiredLinesAndSeparatorsFromTheStartOnly) {
  const std::time_t day = 24 * 60 * 60;
  // With two days to keep, the line stamped exactly two days ago still counts as expired, as do
  // the blank separators after expired lines. Purging stops at the first young line, so the
  // separator after "young" survives.
  SetDebug(false, 2);
  Folder.Write("logs/local.log", Stamp(Now - 3 * day) + "old\r\n\r\n" + Stamp(Now - 2 * day) + "edge\r\n" +
                                     Stamp(Now - day) + "young\r\n\r\n" + Stamp(Now) + "now\r\n");
  Logs.PurgeLogFile(TLogName::Local);
  EXPECT_EQ(File(TLogName::Local), Stamp(Now - day) + "young\r\n\r\n" + Stamp(Now) + "now\r\n");

  SetDebug(false, 0);  // everything stamped up to now goes
  Logs.PurgeLogFile(TLogName::Local);
  EXPECT_EQ(File(TLogName::Local), "");
}

TEST_F(LogsTest, UnreadableTimestampLeavesTheFileUnchanged) {
  SetDebug(false, 0);
  // The second line's stamp has month 13 and cannot be read. The expected file keeps even the
  // expired first line, and the flush only appends.
  const std::string content = Stamp(Now - 100) + "expired\r\n2026-13-45 99:99:99 : bad\r\n" + Stamp(Now) + "x\r\n";
  Folder.Write("logs/web.log", content);
  Logs.LogLine(TLogName::Web, "appended");
  Logs.FlushLog(TLogName::Web);
  EXPECT_EQ(File(TLogName::Web), content + Stamp(Now) + "appended\r\n");
}

TEST_F(LogsTest, FailedAppendKeepsLinesForTheNextFlush) {
  // A folder where the log file should be makes every append fail, also as root.
  Folder.Write("logs/delivery.log/blocker", "");
  Logs.LogLine(TLogName::Delivery, "first");
  Logs.LogLine(TLogName::Delivery, "second");
  // The throw must not empty the buffer: first and second stay queued, and third joins behind them
  // for the next flush.
  EXPECT_ANY_THROW(Logs.FlushLog(TLogName::Delivery));
  Logs.LogLine(TLogName::Delivery, "third");
  EXPECT_EQ(Logs.LogBufferLines(TLogName::Delivery),
            (std::vector<std::string>{Stamp(Now) + "first", Stamp(Now) + "second", Stamp(Now) + "third"}));
}

TEST_F(LogsTest, ShutdownWritesEveryBufferWithAFinalLineInDebug) {
  SetDebug(true);
  Logs.LogLine(TLogName::Smtp, "pending");
  Logs.WriteLogsAtShutdown();
  // With debug on, every log gets the final line, including the logs that had nothing buffered.
  for (TLogName log : kAllLogs) {
    std::string file = File(log);
    EXPECT_TRUE(file.ends_with("Shutting down.\r\n")) << LogNameText(log);
  }
  EXPECT_EQ(File(TLogName::Smtp), Stamp(Now) + "pending\r\n" + Stamp(Now) + "Shutting down.\r\n");
}

}  // namespace
}  // namespace mailwick
