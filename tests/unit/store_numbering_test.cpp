/*
 * Checks how the store picks the next message number in a folder and writes the file under it, how
 * RenumberInbound closes gaps without overwriting, and how ListFolder orders and sizes entries.
 * SaveNewMessageFile chooses a path and hands it to a TFileCreator callback, and Writes builds
 * such callbacks. The cases cover gaps, names wider than five digits, a name taken between
 * choosing and writing, stray names, folders in the way, large listings and concurrent savers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <thread>

#include "core/mail_store.h"
#include "platform/file_error.h"
#include "store_test_folder.h"

namespace mailwick {
namespace {

// The callback writes with CreateNew; the test at 373 relies on that write failing on an existing
// path so the store moves on to another number.
TMailStore::TFileCreator Writes(const std::string& bytes) {
  return [bytes](const std::string& path) { WriteFileDurably(path, bytes, TWriteMode::CreateNew); };
}

class StoreNumberingTest : public ::testing::Test {
 protected:
  TStoreSetup Setup{{{"bob@example.com", "", 0, "bob", "pw"}}};
  TMailStore& Store = Setup.Store;
  const std::string Inbound = Setup.Store.InboundFolder("bob@example.com");

  void Put(const std::string& name, const std::string& bytes) {
    WriteFileDurably(Inbound + "/" + name, bytes, TWriteMode::CreateNew);
  }
  std::string Get(const std::string& name) { return ReadWholeFile(Inbound + "/" + name); }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const TFolderEntry& entry : ListFolder(Inbound)) names.push_back(entry.Name);
    return names;
  }
};

TEST_F(StoreNumberingTest, EmptyAndMissingFolders) {
  EXPECT_EQ(Store.SaveNewMessageFile(Inbound, Writes("one")), Inbound + "/00001.msg");
  EXPECT_EQ(Get("00001.msg"), "one");

  const std::string missing = Setup.Folder.Path() + "nobody/inbound";
  // For a missing folder the next name is still computed as 00001, but saving throws TFileError
  // and must not create the folder.
  EXPECT_EQ(Store.NextMessageFileName(missing), missing + "/00001.msg");
  EXPECT_THROW(Store.SaveNewMessageFile(missing, Writes("lost?")), TFileError);
  EXPECT_FALSE(FolderExists(missing));
}

TEST_F(StoreNumberingTest, StoreAfterGapThenRenumber) {
  Put("00001.msg", "first");
  Put("00003.msg", "third");
  // With a trailing "/" the result has no doubled slash, and the next number is the highest (3)
  // plus one, which is 4, not the gap at 2.
  EXPECT_EQ(Store.NextMessageFileName(Inbound + "/"), Inbound + "/00004.msg");
  EXPECT_EQ(Store.SaveNewMessageFile(Inbound, Writes("fourth")), Inbound + "/00004.msg");
  // Renumbering keeps number order, so 1, 3, 4 become 1, 2, 3 with their contents shifted along.
  Store.RenumberInbound("bob@example.com");
  EXPECT_EQ(Names(), (std::vector<std::string>{"00001.msg", "00002.msg", "00003.msg"}));
  EXPECT_EQ(Get("00002.msg"), "third");
  EXPECT_EQ(Get("00003.msg"), "fourth");
}

// By bytes "100000.msg" sorts before "99999.msg", so taking the last name would give 100000 and
// overwrite an existing file; going by number, the highest is 100000 and the next is 100001.
TEST_F(StoreNumberingTest, NamesBeyondFiveDigitsNeverOverwrite) {
  Put("99999.msg", "a");
  Put("100000.msg", "b");  // sorts before 99999.msg
  EXPECT_EQ(Store.SaveNewMessageFile(Inbound, Writes("c")), Inbound + "/100001.msg");
  EXPECT_EQ(Store.SaveNewMessageFile(Inbound, Writes("d")), Inbound + "/100002.msg");
  EXPECT_EQ(Get("99999.msg"), "a");
  EXPECT_EQ(Get("100000.msg"), "b");
  EXPECT_EQ(Get("100001.msg"), "c");
}

TEST_F(StoreNumberingTest, NameTakenMeanwhileMovesOnToTheNextNumber) {
  Put("00001.msg", "first");
  int calls = 0;
  // On the first call the outsider takes 00002 and our CreateNew write to that same path then
  // fails; the store calls again with 00003, where the write succeeds, giving two calls in all.
  std::string written = Store.SaveNewMessageFile(Inbound, [&](const std::string& path) {
    if (++calls == 1) WriteFileDurably(path, "outsider", TWriteMode::CreateNew);  // another process wins
    WriteFileDurably(path, "ours", TWriteMode::CreateNew);
  });
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(written, Inbound + "/00003.msg");
  EXPECT_EQ(Get("00002.msg"), "outsider");
  EXPECT_EQ(Get("00003.msg"), "ours");
}

// A non-numeric .msg name makes the number choice throw before the callback runs, so nothing is
// written; once renumbering gives the stray file number 2, the next save gets 3.
TEST_F(StoreNumberingTest, NonNumericNameFailsTheNumberChoiceUntilRenumbered) {
  Put("00001.msg", "first");
  Put("notes.msg", "stray");
  EXPECT_THROW(Store.SaveNewMessageFile(Inbound, Writes("new")), TStoreError);
  EXPECT_EQ(Names(), (std::vector<std::string>{"00001.msg", "notes.msg"}));
  Store.RenumberInbound("bob@example.com");  // the stray file becomes message 2
  EXPECT_EQ(Store.SaveNewMessageFile(Inbound, Writes("new")), Inbound + "/00003.msg");
  EXPECT_EQ(Get("00002.msg"), "stray");
}

TEST_F(StoreNumberingTest, RenumberNeverOverwrites) {
  // The test asserts only that all three contents survive and that the folder stays, not which
  // names the files end up under.
  Put("00000.msg", "zero");  // would be renamed onto 00001.msg
  Put("00001.msg", "one");
  ASSERT_TRUE(CreateFolders(Inbound + "/00002.msg"));  // a folder in the way is kept and skipped
  Put("00005.msg", "five");
  Store.RenumberInbound("bob@example.com");
  std::multiset<std::string> contents;
  for (const TFolderEntry& entry : ListFolder(Inbound, ".msg"))
    if (!entry.IsFolder) contents.insert(Get(entry.Name));
  EXPECT_EQ(contents, (std::multiset<std::string>{"zero", "one", "five"}));
  EXPECT_TRUE(FolderExists(Inbound + "/00002.msg"));
}

// Large folders are listed by several threads at once: every file must still
// come out once, in name order, with its own size.
TEST_F(StoreNumberingTest, LargeFolderListsEveryFileOnceInOrderWithItsSize) {
  constexpr int kFiles = 20000;
  // Files are created in reverse number order so listing order cannot come from creation order,
  // and sizes of number % 7 differ between neighbours so a size paired with the wrong name shows
  // up.
  for (int number = kFiles; number >= 1; --number) {
    std::ofstream(Inbound + "/" + MessageFileName(number), std::ios::binary) << std::string(number % 7, 'x');
  }
  // The folder named 99999.msg passes the ".msg" filter and sorts after 20000.msg, so it is the
  // extra last entry with IsFolder set; notes.txt is filtered out.
  ASSERT_TRUE(CreateFolders(Inbound + "/99999.msg"));
  std::ofstream(Inbound + "/notes.txt") << "not a message";
  const std::vector<TFolderEntry> entries = ListFolder(Inbound, ".msg");
  ASSERT_EQ(entries.size(), static_cast<size_t>(kFiles + 1));
  for (int number = 1; number <= kFiles; ++number) {
    const TFolderEntry& entry = entries[static_cast<size_t>(number - 1)];
    ASSERT_EQ(entry.Name, MessageFileName(number));
    ASSERT_EQ(entry.Size, static_cast<uint64_t>(number % 7)) << entry.Name;
    ASSERT_FALSE(entry.IsFolder);
  }
  EXPECT_TRUE(entries.back().IsFolder);
}

// Names are sorted by their first eight bytes first; names that agree there,
// or are shorter, must still come out in plain byte order.
TEST_F(StoreNumberingTest, ListingIsInByteOrderWhereNamesShareTheirFirstBytes) {
  // The names include some equal in their first eight bytes, some eight bytes or shorter, upper-
  // and lowercase letters, and one with bytes above 0x7F; std::sort on std::string gives the plain
  // byte order that the listing must match.
  std::vector<std::string> names = {"123456789.msg", "123456780.msg", "12345678.msg", "1234567.msg", "1.msg",
                                    "100000.msg",    "99999.msg",     "00001.msg",    "0.msg",       "a.msg",
                                    "A.msg",         "\xc3\xa9.msg",  "aaaaaaaa.msg", "aaaaaaaab.msg"};
  for (const std::string& name : names) std::ofstream(Inbound + "/" + name) << name;
  std::sort(names.begin(), names.end());
  std::vector<std::string> listed;
  for (const TFolderEntry& entry : ListFolder(Inbound, ".msg")) {
    // Each file's content is its own name, so its Size must equal the name's length.
    EXPECT_EQ(entry.Size, entry.Name.size()) << entry.Name;
    listed.push_back(entry.Name);
  }
  EXPECT_EQ(listed, names);
}

// 6 × 25 = 150 saves: 150 names with 150 distinct contents, the last being 00150, show that every
// save got its own number from 1 to 150 and none overwrote another.
TEST_F(StoreNumberingTest, ConcurrentSavesGetDistinctFilesAndLoseNone) {
  constexpr int kThreads = 6;
  constexpr int kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        Store.SaveNewMessageFile(Inbound + "/", Writes(std::to_string(t) + ":" + std::to_string(i)));
    });
  for (std::thread& thread : threads) thread.join();

  std::set<std::string> contents;
  std::vector<std::string> names = Names();
  for (const std::string& name : names) contents.insert(Get(name));
  EXPECT_EQ(names.size(), size_t{kThreads * kEach});
  EXPECT_EQ(contents.size(), size_t{kThreads * kEach});
  EXPECT_EQ(names.back(), MessageFileName(kThreads * kEach));
}

}  // namespace
}  // namespace mailwick
