#include <gtest/gtest.h>

#include "platform/files.h"
#include "temp_folder.h"

namespace mailwick {
namespace {

// A freed inode goes to the next new file at once; the identity must still
// tell the new file from the deleted one, and follow a file through a rename.
TEST(FileIdentityTest, ANewFileAtADeletedFilesPathIsAnotherFile) {
  testing::TTempFolder folder;
  const std::string path = folder.Path() + "00003.msg";
  WriteFileDurably(path, "old\r\n", TWriteMode::CreateNew);
  std::optional<TFileIdentity> old = IdentifyFile(path);
  ASSERT_TRUE(old);
  EXPECT_EQ(IdentifyFile(path), old);

  ASSERT_TRUE(RenameNoReplace(path, folder.Path() + "00001.msg"));
  EXPECT_EQ(IdentifyFile(folder.Path() + "00001.msg"), old);
  EXPECT_EQ(IdentifyFile(path), std::nullopt);

  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(DeleteFile(folder.Path() + "00001.msg"));
    WriteFileDurably(path, "new\r\n", TWriteMode::CreateNew);
    EXPECT_NE(IdentifyFile(path), old) << round;
    old = IdentifyFile(path);
    ASSERT_TRUE(RenameNoReplace(path, folder.Path() + "00001.msg"));
  }
}

}  // namespace
}  // namespace mailwick
