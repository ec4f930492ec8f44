/*
 * Checks the settings store against real files in a temporary folder. It covers loading an INI
 * file whose sections and keys match without regard to case, integer parsing that falls back to
 * defaults, semicolon-separated account lines, the local-domain test, and saving with hooks
 * followed by a round trip. The fixture builds TSettings over the temp folder and attaches a
 * callback to the window link. That callback records each posted message in Posted, in order, and
 * the tests read tray-state and apply-services messages from there.
 */
#include "core/settings.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "core/ini_file.h"
#include "temp_folder.h"

namespace mailwick {
namespace {

using testing::TTempFolder;

// One posted window message as the fixture's callback recorded it; the callback drops its third
// argument.
struct TPosted {
  uint32_t Message;
  uintptr_t WParam;
};

class SettingsTest : public ::testing::Test {
 protected:
  // The callback is attached in the constructor body, after Settings is built, so only messages
  // posted by later calls such as LoadSettings are recorded.
  SettingsTest() : Settings(Folder.Path(), Folder.Path() + "mailwick.ini", Link) {
    Link.Attach([this](uint32_t message, uintptr_t wParam, intptr_t) { Posted.push_back({message, wParam}); });
  }
  TTempFolder Folder;
  TMainWindowLink Link;
  std::vector<TPosted> Posted;
  // Declared after Folder and Link because members are built in declaration order and its
  // constructor uses both.
  TSettings Settings;
};

// With no settings file, every value stays at its default and there are no accounts. The load
// still creates the relay folder and posts exactly two messages: a tray state carrying 1, then a
// final one carrying 0.
TEST_F(SettingsTest, MissingFileGivesDefaultsAndNoAccounts) {
  Settings.LoadSettings();
  EXPECT_EQ(Settings.Values(), TSettingsValues{});
  EXPECT_TRUE(Settings.Clients().empty());
  EXPECT_TRUE(Folder.Exists("relay"));
  ASSERT_EQ(Posted.size(), 2u);
  EXPECT_EQ(Posted[0].Message, WM_TRAYSTATE);
  EXPECT_EQ(Posted[0].WParam, 1u);
  EXPECT_EQ(Posted[1].WParam, 0u);
}

// Values are trimmed of surrounding spaces, and both CRLF and bare LF line ends are read. Integers
// accept a 0x prefix, so 0x3C gives 60. debug=7 counts as true. A value that is not an integer,
// such as abc or yes, leaves its field at the default: 30 for daystokeeplogs, true for smtp.
TEST_F(SettingsTest, ReadsSectionsAndKeysWithoutRegardToCaseAndHexIntegers) {
  Folder.Write("mailwick.ini",
               "[GENERAL]\r\nDeliverTimer=0x3C\r\ndebug=7\r\ndomain = example.org \r\nDAYSTOKEEPLOGS=abc\r\n"
               "[Services]\r\npop=0\r\nsmtp=yes\r\nrelay=1\r\nwebport=8080\nwebroot=/srv/www\n");
  Settings.LoadSettings();
  TSettingsValues values = Settings.Values();
  EXPECT_EQ(values.delivertimer, 60);
  EXPECT_TRUE(values.debug);
  EXPECT_EQ(values.domain, "example.org");
  EXPECT_EQ(values.daystokeeplogs, 30);  // unreadable: default
  EXPECT_FALSE(values.pop);
  EXPECT_TRUE(values.smtp);  // a word is no integer: default
  EXPECT_TRUE(values.relay);
  EXPECT_EQ(values.webport, 8080);
  EXPECT_EQ(values.webroot, "/srv/www");
}

TEST(ClientLineTest, PiecesSplitAtSemicolonsAndPasswordKeepsTheRest) {
  struct Case {
    const char* line;
    TClientRec expected;
  } cases[] = {
      {"bob@x.org;pop.x.org;110;bob;secret", {"bob@x.org", "pop.x.org", 110, "bob", "secret"}},
      {"bob@x.org;pop.x.org;110;bob;se;cr;et", {"bob@x.org", "pop.x.org", 110, "bob", "se;cr;et"}},
      {"just-a-password", {"", "", 0, "", "just-a-password"}},
      {"a@x.org;;port;user;pw", {"a@x.org", "", 0, "user", "pw"}},
      {"a@x.org;h;0x10;u", {"a@x.org", "h", 16, "", "u"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseClientLine(c.line), c.expected) << c.line;
  // The five fields are joined with semicolons and the password is written unescaped; parsing gets
  // it back because the password takes the rest of the line.
  EXPECT_EQ(FormatClientLine({"a@x.org", "h", 995, "u", "p;q"}), "a@x.org;h;995;u;p;q");
}

// Every key of clients counts, whatever its name, in file order. The value is split from the key
// at the first equals sign only, so pw=1 survives. Loading creates inbound and outbound folders
// under each address. Lookups by user and by address ignore case and give a false result when
// nothing matches.
TEST_F(SettingsTest, EveryKeyOfTheClientsSectionIsOneAccountInFileOrder) {
  Folder.Write("mailwick.ini",
               "[clients]\r\nzeta=z@x.org;;0;zed;pw\r\nclient0=a@x.org;h;110;Alice;pw=1\r\n"
               "[general]\r\ndomain=x.org\r\n");
  Settings.LoadSettings();
  auto clients = Settings.Clients();
  ASSERT_EQ(clients.size(), 2u);
  EXPECT_EQ(clients[0].address, "z@x.org");
  EXPECT_EQ(clients[1].password, "pw=1");
  EXPECT_TRUE(Folder.Exists("a@x.org/inbound"));
  EXPECT_TRUE(Folder.Exists("a@x.org/outbound"));
  EXPECT_EQ(Settings.FindClientByUser("ALICE")->address, "a@x.org");
  EXPECT_EQ(Settings.FindClientByAddress("A@X.ORG")->username, "Alice");
  EXPECT_FALSE(Settings.FindClientByUser("nobody"));
}

TEST_F(SettingsTest, WebportOutOfRangeFailsButKeepsWhatWasReadBeforeIt) {
  Folder.Write("mailwick.ini", "[clients]\r\nc0=a@x.org;;0;a;p\r\n");
  Settings.LoadSettings();
  Folder.Write("mailwick.ini", "[general]\r\ndomain=new.org\r\n[services]\r\nrelay=1\r\nwebport=70000\r\n"
                               "[clients]\r\nc0=b@x.org;;0;b;p\r\n");
  Posted.clear();
  EXPECT_THROW(Settings.LoadSettings(), std::range_error);
  EXPECT_EQ(Settings.Values().domain, "new.org");
  EXPECT_TRUE(Settings.Values().relay);
  EXPECT_EQ(Settings.Values().webport, 80);
  ASSERT_EQ(Settings.Clients().size(), 1u);
  EXPECT_EQ(Settings.Clients()[0].address, "a@x.org");
  ASSERT_FALSE(Posted.empty());
  EXPECT_EQ(Posted.back().WParam, 0u);  // the tray is idle again
}

TEST(InLocalDomainTest, FirstOccurrenceMustEndTheAddress) {
  struct Case {
    const char* address;
    const char* domain;
    bool local;
  } cases[] = {
      {"bob@x.org", "x.org", true},     {"BOB@X.ORG", "x.org", false},  {"bob@y.net", "x.org", false},
      {"a", "x.org", false},            {"x.org@x.org", "x.org", false}, {"bob@x.org", "", false},
      {"bob@sub.x.org", "x.org", true}, {"", "x.org", false},
  };
  for (const Case& c : cases) EXPECT_EQ(InLocalDomain(c.address, c.domain), c.local) << c.address << " " << c.domain;
}

// Saving runs both hooks and writes booleans as 1 and 0. It keeps sections it does not manage,
// such as extra, and writes the single account under client0. The apply-services message is posted
// second to last. A second TSettings over the same file then loads equal values and accounts.
TEST_F(SettingsTest, SaveWritesBooleansAsDigitsAndRoundTrips) {
  Folder.Write("mailwick.ini", "[extra]\r\nkeep=me\r\n");
  bool before = false, after = false;
  Settings.SetSaveHooks([&] { before = true; }, [&] { after = true; });
  TSettingsValues values;
  values.domain = "x.org";
  values.debug = true;
  values.pop = false;
  values.webport = 8081;
  Settings.SetValues(values);
  Settings.SetClients({{"a@x.org", "pop.y", 995, "a", "p;w"}});
  Posted.clear();
  Settings.SaveSettings();
  EXPECT_TRUE(before && after);

  TIniFile ini = TIniFile::Load(Folder.Path() + "mailwick.ini");
  EXPECT_EQ(ini.ReadValue("general", "debug"), "1");
  EXPECT_EQ(ini.ReadValue("services", "pop"), "0");
  EXPECT_EQ(ini.ReadValue("extra", "keep"), "me");
  EXPECT_EQ(ini.ReadValue("clients", "client0"), "a@x.org;pop.y;995;a;p;w");
  ASSERT_GE(Posted.size(), 3u);
  EXPECT_EQ(Posted[Posted.size() - 2].Message, WM_APPLYSERVICES);

  TSettings reloaded(Folder.Path(), Folder.Path() + "mailwick.ini", Link);
  reloaded.LoadSettings();
  EXPECT_EQ(reloaded.Values(), values);
  EXPECT_EQ(reloaded.Clients(), Settings.Clients());
}

// Saving an empty account list removes the client0 entry an earlier save wrote, so the reload
// finds no accounts.
TEST_F(SettingsTest, DeletingTheLastAccountStaysDeleted) {
  Settings.SetClients({{"a@x.org", "", 0, "a", "p"}});
  Settings.SaveSettings();
  Settings.SetClients({});
  Settings.SaveSettings();
  Settings.LoadSettings();
  EXPECT_TRUE(Settings.Clients().empty());
}

// The settings path lies in a folder that does not exist, so the save throws. Neither the after
// hook nor any apply-services message follows the failure.
TEST_F(SettingsTest, SaveFailureSkipsTheLaterSteps) {
  TSettings broken(Folder.Path(), Folder.Path() + "missing-folder/mailwick.ini", Link);
  bool after = false;
  broken.SetSaveHooks(nullptr, [&] { after = true; });
  Posted.clear();
  EXPECT_ANY_THROW(broken.SaveSettings());
  EXPECT_FALSE(after);
  for (const TPosted& posted : Posted) EXPECT_NE(posted.Message, WM_APPLYSERVICES);
}

}  // namespace
}  // namespace mailwick
