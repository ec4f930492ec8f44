// Remembered folder listings: used while the folder is unchanged, taken
// anew after any change, whether the store or someone by hand made it.
#include "core/folder_listing_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/pending_deletes.h"
#include "message/message.h"
#include "store_test_folder.h"

namespace mailwick {
namespace {

class FolderListingCacheTest : public ::testing::Test {
 protected:
  TStoreSetup Setup{{{"bob@example.com", "", 0, "bob", "pw"}}};
  const TClientRec Bob{"bob@example.com", "", 0, "bob", "pw"};
  const std::string Inbound = Setup.Store.InboundFolder("bob@example.com");
  TFolderListingCache Cache;

  void Put(const std::string& name, const std::string& bytes) {
    WriteFileDurably(Inbound + "/" + name, bytes, TWriteMode::CreateNew);
  }
  // Waits until the folder's last change lies in an earlier clock tick, so
  // its listing is remembered; false when that never happens.
  bool Remembered() {
    for (int attempt = 0; attempt < 150; ++attempt) {
      Cache.Snapshot(Inbound);
      const uint64_t before = Cache.ListingsTaken();
      Cache.Snapshot(Inbound);
      if (Cache.ListingsTaken() == before) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    const std::shared_ptr<const TMessageFolderSnapshot> listing = Cache.Snapshot(Inbound);
    for (const TFolderEntry& entry : listing->Files) names.push_back(entry.Name);
    return names;
  }
};

TEST_F(FolderListingCacheTest, AnUnchangedFolderIsListedOnceAndAnyChangeIsSeen) {
  Put("00001.msg", "one");
  Put("00002.msg", "second");
  ::mkdir((Inbound + "/00003.msg").c_str(), 0755);  // a folder is no message
  Put("notes.txt", "not a message");
  ASSERT_TRUE(Remembered());
  std::shared_ptr<const TMessageFolderSnapshot> listing = Cache.Snapshot(Inbound);
  EXPECT_EQ(listing->Count, 2);
  EXPECT_EQ(listing->Bytes, 9);
  EXPECT_EQ(listing->Listing, "1 3\r\n2 6");

  struct Change {
    const char* what;
    std::function<void()> make;
    std::vector<std::string> names;
  };
  const std::vector<Change> changes{
      {"added by hand", [&] { Put("00004.msg", "four"); }, std::vector<std::string>{"00001.msg", "00002.msg", "00004.msg"}},
      {"removed by hand", [&] { DeleteFile(Inbound + "/00001.msg"); }, std::vector<std::string>{"00002.msg", "00004.msg"}},
      {"renamed by hand",
       [&] { RenameNoReplace(Inbound + "/00004.msg", Inbound + "/00005.msg"); },
       std::vector<std::string>{"00002.msg", "00005.msg"}},
      {"renumbered by the store", [&] { Setup.Store.RenumberInbound(Bob.address); }, std::vector<std::string>{"00001.msg", "00002.msg"}},
      {"stored by the store",
       [&] { Setup.Store.SaveNewMessageFile(Inbound, [](const std::string& path) {
               WriteFileDurably(path, "new", TWriteMode::CreateNew);
             }); },
       std::vector<std::string>{"00001.msg", "00002.msg", "00004.msg"}},  // past the folder 00003.msg
  };
  for (const Change& change : changes) {
    ASSERT_TRUE(Remembered()) << change.what;
    change.make();
    EXPECT_EQ(Names(), change.names) << change.what;
  }
}

// A remembered listing follows the changed names without reading the whole
// folder again: new mail, a file grown in place, the folder replaced, and a
// burst of changes larger than the kernel keeps reports of.
TEST_F(FolderListingCacheTest, ChangedNamesAreLookedAtWithoutListingTheFolderAgain) {
  Put("00001.msg", "one");
  ASSERT_TRUE(Remembered());
  const uint64_t listed = Cache.ListingsTaken();

  Setup.Store.SaveNewMessageFile(Inbound, [](const std::string& path) {
    WriteFileDurably(path, "two", TWriteMode::CreateNew);
  });
  std::ofstream(Inbound + "/00001.msg", std::ios::app) << " more";
  std::shared_ptr<const TMessageFolderSnapshot> listing = Cache.Snapshot(Inbound);
  EXPECT_EQ(listing->Listing, "1 8\r\n2 3");
  const bool watched = Cache.ListingsTaken() == listed;
  if (!watched) GTEST_SKIP() << "no change reports on this system";

  std::filesystem::remove_all(Inbound);
  CreateFolders(Inbound);
  Put("00007.msg", "seven");
  EXPECT_EQ(Cache.Snapshot(Inbound)->Listing, "7 5");

  std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
  size_t limit = 0;
  limitFile >> limit;
  if (limit == 0 || limit > 60000) return;
  const size_t burst = limit / 2 + 100;  // two reports or more each
  for (size_t number = 10; number < 10 + burst; ++number)
    std::ofstream(Inbound + "/" + MessageFileName(static_cast<int64_t>(number))) << "x";
  EXPECT_EQ(Cache.Snapshot(Inbound)->Count, static_cast<int64_t>(burst + 1));
}

// Changes that follow each other within one clock tick leave the folder's
// time as it was; none of them may be missed.
TEST_F(FolderListingCacheTest, ChangesInQuickSuccessionAreNeverMissed) {
  for (int i = 1; i <= 300; ++i) {
    std::ofstream(Inbound + "/" + MessageFileName(i)) << "x";  // unsynced: as fast as a change can come
    ASSERT_EQ(Cache.Snapshot(Inbound)->Count, i);
  }
  for (int i = 300; i >= 1; --i) {
    ASSERT_TRUE(DeleteFile(Inbound + "/" + MessageFileName(i)));
    ASSERT_EQ(Cache.Snapshot(Inbound)->Count, i - 1);
  }
}

TEST_F(FolderListingCacheTest, AMissingFolderListsAsEmptyAndIsNotRemembered) {
  const std::string missing = Setup.Folder.Path() + "nobody/inbound";
  EXPECT_EQ(Cache.Snapshot(missing)->Count, 0);
  CreateFolders(missing);
  WriteFileDurably(missing + "/00001.msg", "x", TWriteMode::CreateNew);
  EXPECT_EQ(Cache.Snapshot(missing)->Count, 1);
}

// The store's listing after a POP3 session's deletions and renumbering:
// the numbers are those of the renamed files, with their own sizes.
TEST_F(FolderListingCacheTest, StoreListingFollowsDeletionAndRenumbering) {
  Put("00001.msg", "a");
  Put("00002.msg", "bb");
  Put("00003.msg", "ccc");
  Put("00004.msg", "dddd");
  ASSERT_TRUE(Remembered());
  EXPECT_EQ(Setup.Store.ListInbound(Bob).Listing, "1 1\r\n2 2\r\n3 3\r\n4 4");

  TPendingDeletes pending;
  pending.Mark(Inbound + "/00001.msg");
  pending.Mark(Inbound + "/00003.msg");
  Setup.Store.DeleteMarkedInbound(pending, Bob.address);
  const TFolderListing listing = Setup.Store.ListInbound(Bob);
  EXPECT_EQ(listing.Count, 2);
  EXPECT_EQ(listing.Bytes, 6);
  EXPECT_EQ(listing.Listing, "1 2\r\n2 4");
  EXPECT_EQ(Setup.Folder.Read("bob@example.com/inbound/00002.msg"), "dddd");
}

}  // namespace
}  // namespace mailwick
