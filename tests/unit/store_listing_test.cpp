/*
 * Checks the helpers that turn message file names into numbers and back, and the listings that
 * ListMessageFolder and ListInbound build from a folder's message files. The cases show which
 * names are accepted or rejected, which entries a listing skips, sizes that add up beyond 32 bits,
 * and the folder paths the store derives from its root.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/mail_store.h"
#include "store_test_folder.h"

namespace mailwick {
namespace {

TEST(StoreListingTest, MessageNumbersOfFileNames) {
  struct Case {
    const char* name;
    const char* text;
    int64_t number;
  } cases[] = {
      {"00042.msg", "42", 42}, {"100000.msg", "100000", 100000}, {"00000.msg", "", 0},
      {".msg", "", 0},         {"7.msg", "7", 7},                {"1.2.msg", "1", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MessageNumberText(c.name), c.text) << c.name;
    EXPECT_EQ(MessageNumberOf(c.name), c.number) << c.name;
  }
  // Each of these must throw: letters, a hex prefix, a sign, or a value too large for int64_t
  // (twenty nines is above about 9.2e18).
  for (const char* name : {"notes.msg", "0x1F.msg", "-5.msg", "12a.msg", "99999999999999999999.msg"})
    EXPECT_THROW(MessageNumberOf(name), TStoreError) << name;
  // Numbers are padded to five digits, and wider numbers keep all their digits.
  EXPECT_EQ(MessageFileName(42), "00042.msg");
  EXPECT_EQ(MessageFileName(123456), "123456.msg");
}

TEST(StoreListingTest, ListsOnlyMessageFilesInNameOrder) {
  TTestFolder folder;
  folder.Write("box/00002.msg", std::string(2048, 'b'));
  folder.Write("box/00001.msg", std::string(120, 'a'));
  folder.Write("box/notes.txt", "not mail");
  folder.Write("box/00003.msg.tmp-1-0", "half written");
  ASSERT_TRUE(CreateFolders(folder.Path() + "box/00004.msg"));

  // Only 00001 and 00002 count, because the .txt file, the temporary name and the folder named
  // 00004.msg are all skipped; Bytes is 120 + 2048 = 2168, and Listing holds "number size" lines
  // joined by CRLF with no trailing CRLF.
  TFolderListing listing = ListMessageFolder(folder.Path() + "box");
  EXPECT_EQ(listing.Count, 2);
  EXPECT_EQ(listing.Bytes, 2168);
  EXPECT_EQ(listing.Listing, "1 120\r\n2 2048");

  ASSERT_TRUE(CreateFolders(folder.Path() + "empty"));
  // An empty folder and a missing one both give a zero count, zero bytes and an empty listing
  // rather than an error.
  for (const char* name : {"empty", "missing"}) {
    TFolderListing none = ListMessageFolder(folder.Path() + name);
    EXPECT_EQ(none.Count, 0) << name;
    EXPECT_EQ(none.Bytes, 0) << name;
    EXPECT_EQ(none.Listing, "") << name;
  }
}

// Each sparse file is 3 << 30 = 3221225472 bytes, over 2^31, so the expected total of 6 << 30
// holds only if sizes are added as 64-bit values.
TEST(StoreListingTest, MailboxSizesBeyondTwoGibibytesAdd) {
  TStoreSetup setup({{"bob@example.com", "", 0, "bob", "pw"}});
  const std::string inbound = setup.Store.InboundFolder("bob@example.com");
  for (const char* name : {"/00001.msg", "/00002.msg"}) {
    int fd = ::open((inbound + name).c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, int64_t{3} << 30), 0);  // sparse: no disk space used
    ::close(fd);
  }
  TFolderListing listing = setup.Store.ListInbound(setup.Settings.Clients()[0]);
  EXPECT_EQ(listing.Count, 2);
  EXPECT_EQ(listing.Bytes, int64_t{6} << 30);
  EXPECT_EQ(listing.Listing, "1 3221225472\r\n2 3221225472");
}

TEST(StoreListingTest, FolderPaths) {
  TStoreSetup setup;
  const std::string& root = setup.Folder.Path();
  EXPECT_EQ(setup.Store.InboundFolder("bob@example.com"), root + "bob@example.com/inbound");
  EXPECT_EQ(setup.Store.OutboundFolder("bob@example.com"), root + "bob@example.com/outbound");
  EXPECT_EQ(setup.Store.RelayFolder(), root + "relay");
  EXPECT_EQ(setup.Store.SpamFolder(), root + "spam");
}

}  // namespace
}  // namespace mailwick
