/*
 * Checks blacklist matching and the three list files kept in a program folder.
 * BlacklistEntryMatches decides each comparison: both ends trimmed, ASCII-only case folding,
 * whole-text equality. TBlacklists reads its file on every check, so writing or deleting a file
 * between calls changes the next answer. Adds rewrite the file in CR LF form, and a file that
 * cannot be read makes checks and adds throw TFileError.
 */
#include "core/blacklists.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/file_error.h"
#include "store_test_folder.h"

namespace mailwick {
namespace {

// An entry matches only the whole value once blanks and control characters are trimmed from both
// ends of the entry and the letters a to z are compared without case. An empty or all-blank entry
// therefore matches the empty value.
TEST(BlacklistsTest, MatchingRuleTable) {
  struct Case {
    const char* entry;
    const char* value;
    bool matches;
  } cases[] = {
      {"spammer@junk.example ", "SPAMMER@JUNK.EXAMPLE", true},  // lower case, trailing blank
      {"\tJunk.Example\r", "junk.example", true},                // control characters at both ends
      {"junk.example", "mail.junk.example", false},              // no sub-domains
      {"junk.example", "notjunk.example", false},                // no suffix match
      {"junk.example", "junk.exampl", false},                    // no prefix match
      {"a b", "A  B", false},                                    // inner blanks count
      {"caf\xe9", "CAF\xc9", false},                             // only a to z change case
      {"", "", true},
      {"   ", "", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BlacklistEntryMatches(c.entry, c.value), c.matches) << '"' << c.entry << "\" vs \"" << c.value << '"';
}

TEST(BlacklistsTest, ChecksReadTheFilesAnewEachTime) {
  TTestFolder folder;
  TBlacklists lists(folder.Path());
  // A missing file counts as an empty list, not an error.
  EXPECT_FALSE(lists.IsBlacklistedIP("10.0.0.7"));  // no file: empty list

  folder.Write("blacklist_ip.txt", "192.0.2.1\r\n10.0.0.7\n");
  EXPECT_TRUE(lists.IsBlacklistedIP("10.0.0.7"));
  EXPECT_FALSE(lists.IsBlacklistedIP("10.0.0.70"));
  // Once the file is deleted the same address no longer matches, which shows that nothing from the
  // earlier read was kept.
  ASSERT_EQ(::unlink((folder.Path() + "blacklist_ip.txt").c_str()), 0);
  EXPECT_FALSE(lists.IsBlacklistedIP("10.0.0.7"));

  folder.Write("blacklist_email.txt", "spammer@junk.example \r\n");
  EXPECT_TRUE(lists.IsBlacklistedEmail("SPAMMER@JUNK.EXAMPLE"));
  EXPECT_FALSE(lists.IsBlacklistedEmail(""));
  folder.Write("blacklist_email.txt", "a@b.example\r\n\r\nc@d.example\r\n");
  // The blank line trims to an empty entry, which matches an empty sender.
  EXPECT_TRUE(lists.IsBlacklistedEmail(""));  // the empty line matches a missing sender
}

TEST(BlacklistsTest, DomainIsEverythingAfterTheFirstAt) {
  TTestFolder folder;
  TBlacklists lists(folder.Path());
  folder.Write("blacklist_domain.txt", "junk.example\r\nodd@junk.example\r\n");
  EXPECT_TRUE(lists.IsBlacklistedDomain("anyone@Junk.Example"));
  EXPECT_FALSE(lists.IsBlacklistedDomain("anyone@mail.junk.example"));
  EXPECT_TRUE(lists.IsBlacklistedDomain("x@odd@junk.example"));
  EXPECT_TRUE(lists.IsBlacklistedDomain("junk.example"));  // no "@": the whole text
}

// An add rewrites the file: LF endings become CR LF, empty lines go, and a whitespace-only line
// stays. The last line gets its missing CR LF before the new entry is appended. Adding the same
// entry twice writes it twice.
TEST(BlacklistsTest, AddKeepsDuplicatesAndDropsEmptyLines) {
  TTestFolder folder;
  TBlacklists lists(folder.Path());
  lists.AddToDomainBlacklist("first.example");
  EXPECT_EQ(folder.Read("blacklist_domain.txt"), "first.example\r\n");

  folder.Write("blacklist_email.txt", "a@b.example\n\n   \r\n\r\nc@d.example");
  lists.AddToEmailBlacklist(" Bob@X.example");
  lists.AddToEmailBlacklist(" Bob@X.example");
  EXPECT_EQ(folder.Read("blacklist_email.txt"),
            "a@b.example\r\n   \r\nc@d.example\r\n Bob@X.example\r\n Bob@X.example\r\n");
  EXPECT_TRUE(lists.IsBlacklistedEmail("bob@x.example"));
}

TEST(BlacklistsTest, UnreadableFileFailsTheCheckAndTheAdd) {
  // A folder in the file's place cannot be read, whoever runs the test.
  TTestFolder folder;
  TBlacklists lists(folder.Path());
  // A directory under the list's name makes both the read and the append fail with TFileError.
  ASSERT_TRUE(CreateFolders(folder.Path() + "blacklist_email.txt"));
  EXPECT_THROW(lists.IsBlacklistedEmail("a@b.example"), TFileError);
  EXPECT_THROW(lists.AddToEmailBlacklist("c@d.example"), TFileError);
}

}  // namespace
}  // namespace mailwick
