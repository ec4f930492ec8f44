/*
 * Checks MapDocumentToFile, which turns a decoded document path into a file under a web root or
 * gives no path. The fixture builds a temporary folder holding the web root, with files and
 * folders inside it and one file placed just outside, so that paths which climb out can be told
 * apart. The expected paths show the root joined to the document with an extra "/", and a folder
 * mapped to its index.htm.
 */
#include "web/web_file_map.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace mailwick {
namespace {

class WebFileMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mailwick-webmap-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Top = pattern;
    Root = Top + "/www";
    std::filesystem::create_directories(Root + "/docs");
    std::filesystem::create_directories(Root + "/empty");
    // secret.txt sits in Top, one level above Root, so only ".." steps can reach it.
    for (const std::string& name : {Root + "/index.htm", Root + "/docs/index.htm", Root + "/my page.htm",
                                    Top + "/secret.txt"})
      std::ofstream(name) << "x";
  }
  void TearDown() override { std::filesystem::remove_all(Top); }

  std::string Top, Root;
};

TEST_F(WebFileMapTest, DocumentsMapToFilesAndIndexes) {
  struct Case {
    std::string document;
    std::optional<std::string> path;
  } cases[] = {
      {"/", Root + "/index.htm"},
      {"/docs", Root + "//docs/index.htm"},
      {"/docs/", Root + "//docs//index.htm"},
      {"/my page.htm", Root + "//my page.htm"},
      {"/empty", Root + "//empty/index.htm"},  // a folder without index: the caller finds no file
      {"/missing.htm", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(MapDocumentToFile(Root, c.document), c.path) << c.document;
}

TEST_F(WebFileMapTest, DocumentsCannotLeaveTheRoot) {
  // Each of these contains a ".." step, even "/docs/.." that would end inside the root, and every
  // one is refused.
  for (std::string document : {"/../secret.txt", "/docs/../../secret.txt", "/..", "/docs/.."})
    EXPECT_EQ(MapDocumentToFile(Root, document), std::nullopt) << document;
  std::string withNul("/..", 3);
  withNul += '\0';
  // The document ends in a NUL after "/.."; it is refused as well.
  EXPECT_EQ(MapDocumentToFile(Root, withNul), std::nullopt);
  // Names that merely contain dots are ordinary files.
  std::ofstream(Root + "/a..b") << "x";
  EXPECT_EQ(MapDocumentToFile(Root, "/a..b"), Root + "//a..b");
  // With no web root, "/" + document would be any file of the machine.
  EXPECT_EQ(MapDocumentToFile("", Top + "/secret.txt"), std::nullopt);
}

}  // namespace
}  // namespace mailwick
