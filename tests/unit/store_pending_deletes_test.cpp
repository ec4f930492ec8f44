/*
 * Checks TPendingDeletes, which collects paths marked for deletion, and the store's
 * DeleteMarkedInbound, which carries the marks out for one account. The cases show that marks for
 * other folders stay pending, that a duplicate or a path naming nothing deletes only once or not
 * at all, that a mark left on a path renumbered since then deletes nothing, and that a delete is
 * followed by renumbering.
 */
#include "core/pending_deletes.h"

#include <gtest/gtest.h>

#include "core/mail_store.h"
#include "store_test_folder.h"

namespace mailwick {
namespace {

class StorePendingDeletesTest : public ::testing::Test {
 protected:
  TStoreSetup Setup{{{"bob@example.com", "", 0, "bob", "pw"}, {"ann@example.com", "", 0, "ann", "pw"}}};
  TPendingDeletes Pending;
  const std::string Bob = Setup.Store.InboundFolder("bob@example.com") + "/";
  const std::string Ann = Setup.Store.InboundFolder("ann@example.com") + "/";

  void Put(const std::string& path, const std::string& bytes) { WriteFileDurably(path, bytes, TWriteMode::CreateNew); }
};

TEST_F(StorePendingDeletesTest, CarryOutTakesOnlyTheFolderAndDeletesEachFileOnce) {
  Put(Bob + "00001.msg", "b1");
  Put(Bob + "00002.msg", "b2");
  Put(Ann + "00001.msg", "a1");
  Pending.Mark(Bob + "00002.msg");
  Pending.Mark(Ann + "00001.msg");
  Pending.Mark(Bob + "00002.msg");  // DELE twice
  Pending.Mark(Bob + "00009.msg");  // names nothing

  // CarryOut returns each deleted path once and clears every mark under Bob's folder, including
  // the one naming no file, while Ann's mark stays pending.
  EXPECT_EQ(Pending.CarryOut(Bob), (std::vector<std::string>{Bob + "00002.msg"}));
  EXPECT_EQ(Pending.Paths(), (std::vector<std::string>{Ann + "00001.msg"}));
  EXPECT_TRUE(FileExists(Bob + "00001.msg"));
  EXPECT_TRUE(FileExists(Ann + "00001.msg"));
}

// After renumbering, "second" sits at the marked path; the test expects DeleteMarkedInbound to
// leave it in place and still clear the mark.
TEST_F(StorePendingDeletesTest, StaleMarkOnARenumberedPathDeletesNothing) {
  Put(Bob + "00001.msg", "first");
  Put(Bob + "00002.msg", "second");
  Pending.Mark(Bob + "00001.msg");  // a connection that is then dropped

  // The admin site deletes that message; 00002.msg becomes 00001.msg.
  ASSERT_TRUE(DeleteFile(Bob + "00001.msg"));
  Setup.Store.RenumberInbound("bob@example.com");
  ASSERT_EQ(ReadWholeFile(Bob + "00001.msg"), "second");

  // The dropped connection's marks are carried out at the next QUIT.
  EXPECT_TRUE(Setup.Store.DeleteMarkedInbound(Pending, "bob@example.com").empty());
  EXPECT_EQ(ReadWholeFile(Bob + "00001.msg"), "second");
  EXPECT_TRUE(Pending.Paths().empty());
}

// Each file holds its original name, so after deleting 00001 the contents show 00002 moved to
// 00001 and 00003 moved to 00002.
TEST_F(StorePendingDeletesTest, QuitDeletesAndRenumbers) {
  for (const char* name : {"00001.msg", "00002.msg", "00003.msg"}) Put(Bob + name, name);
  Pending.Mark(Bob + "00001.msg");
  EXPECT_EQ(Setup.Store.DeleteMarkedInbound(Pending, "bob@example.com"), (std::vector<std::string>{Bob + "00001.msg"}));
  EXPECT_EQ(ReadWholeFile(Bob + "00001.msg"), "00002.msg");
  EXPECT_EQ(ReadWholeFile(Bob + "00002.msg"), "00003.msg");
  EXPECT_FALSE(FileExists(Bob + "00003.msg"));
}

}  // namespace
}  // namespace mailwick
