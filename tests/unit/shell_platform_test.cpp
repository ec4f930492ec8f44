/*
 * Tests the platform helpers as functions of their inputs. These cover deriving the settings file
 * name and program folder from an executable path, quoting the desktop-entry Exec argument and
 * building the autostart file text, and choosing the autostart folder. They also cover turning a
 * message into one output line and searching a colon-separated PATH string. Only ExecutablePath
 * and the PATH search touch the real system.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/autostart.h"
#include "platform/message_box.h"
#include "platform/program_files.h"
#include "platform/shell_open.h"

namespace mailwick {
namespace {

// Only the last extension of the file name is replaced with .ini, and .ini is appended when there
// is none. A leading dot, as in .mailwick, does not start an extension. The program folder keeps
// its trailing slash, down to the root.
TEST(ProgramFilesTest, SettingsFileAndProgramFolderFollowTheExecutable) {
  const std::pair<const char*, const char*> names[] = {
      {"/opt/mw/mailwick", "mailwick.ini"},
      {"/opt/mw/mailwick.exe", "mailwick.ini"},
      {"/opt/mw/mail.wick.bin", "mail.wick.ini"},
      {"/opt/my.folder/mailwick", "mailwick.ini"},  // a dot in the folder is no extension
      {"/opt/mw/.mailwick", ".mailwick.ini"},
  };
  for (auto [executable, settings] : names) EXPECT_EQ(SettingsFileNameOf(executable), settings) << executable;
  EXPECT_EQ(ProgramFolderOf("/opt/mw/mailwick"), "/opt/mw/");
  EXPECT_EQ(ProgramFolderOf("/mailwick"), "/");

  const std::string self = ExecutablePath();
  EXPECT_EQ(self.front(), '/');
  // The running binary's own path must be absolute and end in the test executable's name.
  EXPECT_EQ(self.substr(self.rfind('/') + 1), "mailwick_tests");
}

// A plain path passes unchanged, while a space, apostrophe, quote, backslash, dollar or newline
// makes the whole argument double-quoted. A newline is written as backslash-n. A percent sign is
// doubled even when no quoting is needed.
TEST(AutostartTest, ExecArgumentsAreQuotedAndEscapedByTheDesktopEntryRules) {
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/mw/mailwick", "/opt/mw/mailwick"},
      {"/home/a b/mailwick", "\"/home/a b/mailwick\""},
      {"/x/it's", "\"/x/it's\""},
      // Quoted: \ " ` $ get a backslash; then the string escape doubles every backslash.
      {"/x/a\"b", "\"/x/a\\\\\"b\""},
      {"/x/$HOME", "\"/x/\\\\$HOME\""},
      {"/x/back\\slash", "\"/x/back\\\\\\\\slash\""},
      {"/x/100%", "/x/100%%"},
      {"/x/new\nline", "\"/x/new\\nline\""},
  };
  for (auto [argument, written] : cases) EXPECT_EQ(DesktopExecArgument(argument), written) << argument;

  EXPECT_EQ(AutostartEntryText("/home/a b/mailwick"),
            "[Desktop Entry]\nType=Application\nName=Mailwick\nExec=\"/home/a b/mailwick\"\n");
}

// The config home is used only when it is an absolute path. A relative, empty or null one falls
// back to HOME plus .config. With neither given, the call throws runtime_error. Every result ends
// in a slash.
TEST(AutostartTest, FolderComesFromXdgConfigHomeElseHome) {
  EXPECT_EQ(AutostartFolder("/cfg", "/home/u"), "/cfg/autostart/");
  EXPECT_EQ(AutostartFolder("", "/home/u"), "/home/u/.config/autostart/");
  EXPECT_EQ(AutostartFolder(nullptr, "/home/u"), "/home/u/.config/autostart/");
  EXPECT_EQ(AutostartFolder("relative/cfg", "/home/u"), "/home/u/.config/autostart/");
  EXPECT_THROW(AutostartFolder(nullptr, nullptr), std::runtime_error);
}

// Each carriage return and line feed becomes one space, so CRLF leaves two. The PATH search passes
// a missing folder and an empty entry, and gives nullopt when no entry holds the program.
TEST(ShellPlatformTest, MessageBoxIsOneLineAndOpenerIsFoundInPath) {
  EXPECT_EQ(MessageBoxLine("Range check error"), "Mailwick: Range check error\n");
  EXPECT_EQ(MessageBoxLine("two\r\nlines"), "Mailwick: two  lines\n");

  EXPECT_EQ(FindProgramInPath("sh", "/nonexistent::/bin"), "/bin/sh");
  EXPECT_EQ(FindProgramInPath("no-such-program-here", "/bin:/usr/bin"), std::nullopt);
}

}  // namespace
}  // namespace mailwick
