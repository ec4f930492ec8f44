// The store's picture of its folders: numbers chosen without listing, folder
// syncs shared between writers, and a spam sweep that reads only what may
// have changed -- each with the same result as looking at every file.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "core/mail_store.h"
#include "message/message.h"
#include "net/io_handler.h"
#include "net/tcp_connection.h"
#include "store_test_folder.h"

namespace mailwick {
namespace {

const char kBob[] = "bob@example.com";

std::string MessageFrom(const std::string& from, const std::string& body) {
  return "From: " + from + "\r\nSubject: test\r\n\r\n" + body + "\r\n.\r\n";
}

TMessage Loaded(const std::string& text) {
  TMessage message;
  message.NoDecode = true;
  message.NoEncode = true;
  TTCPConnection source(std::make_unique<TStringIOHandler>(text));
  message.ProcessMessage(source);
  return message;
}

class StoreIncrementalTest : public ::testing::Test {
 protected:
  TStoreSetup Setup{{{kBob, "", 0, "bob", "pw"}}};
  TMailStore& Store = Setup.Store;
  const std::string Inbound = Setup.Store.InboundFolder(kBob);
  TClientRec Bob() { return Setup.Settings.Clients()[0]; }

  std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const TFolderEntry& entry : ListFolder(folder)) names.push_back(entry.Name);
    return names;
  }
  std::string Get(const std::string& folder, const std::string& name) { return ReadWholeFile(folder + "/" + name); }
  // A change the store does not make: a plain write beside it.
  void PutByHand(const std::string& name, const std::string& text) {
    std::ofstream(Inbound + "/" + name, std::ios::binary) << text;
  }
};

TEST_F(StoreIncrementalTest, NumbersFollowFilesAddedAndRemovedOutsideTheStore) {
  EXPECT_EQ(Store.SaveNewMessageText(Inbound, "one"), Inbound + "/00001.msg");
  EXPECT_EQ(Store.SaveNewMessageText(Inbound, "two"), Inbound + "/00002.msg");
  PutByHand("00007.msg", "by hand");
  EXPECT_EQ(Store.SaveNewMessageText(Inbound, "three"), Inbound + "/00008.msg");
  ASSERT_TRUE(DeleteFile(Inbound + "/00008.msg"));
  ASSERT_TRUE(DeleteFile(Inbound + "/00007.msg"));
  EXPECT_EQ(Store.NextMessageFileName(Inbound), Inbound + "/00003.msg");
  EXPECT_EQ(Store.SaveNewMessageText(Inbound, "four"), Inbound + "/00003.msg");
  PutByHand("notes.msg", "not a number");
  EXPECT_THROW(Store.SaveNewMessageText(Inbound, "five"), TStoreError);
  EXPECT_EQ(Names(Inbound), (std::vector<std::string>{"00001.msg", "00002.msg", "00003.msg", "notes.msg"}));
  EXPECT_EQ(Get(Inbound, "00003.msg"), "four");
}

TEST_F(StoreIncrementalTest, ConcurrentWritersAllLandWithContiguousNumbers) {
  constexpr int kThreads = 8;
  constexpr int kEach = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) Store.SaveNewMessageText(Inbound, std::to_string(t) + ":" + std::to_string(i));
    });
  for (std::thread& thread : threads) thread.join();

  std::vector<std::string> names = Names(Inbound);
  ASSERT_EQ(names.size(), size_t{kThreads * kEach});  // no temporary file left either
  std::set<std::string> contents;
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(names[i], MessageFileName(static_cast<int64_t>(i + 1)));
    contents.insert(Get(Inbound, names[i]));
  }
  EXPECT_EQ(contents.size(), size_t{kThreads * kEach});
}

TEST_F(StoreIncrementalTest, NewMailOfABlacklistedSenderIsMovedAtTheNextSweep) {
  Setup.Blacklists.AddToDomainBlacklist("junk.example");
  ASSERT_TRUE(Store.StoreInInbound(Loaded(MessageFrom("ann@example.org", "keep")), kBob));
  EXPECT_EQ(Store.SweepSpam(Bob()), 0);
  const std::string spam = MessageFrom("Spammer <x@junk.example>", "..buy");
  ASSERT_TRUE(Store.StoreInInbound(Loaded(spam), kBob));
  PutByHand("00003.msg", MessageFrom("y@junk.example", "dropped in by hand"));
  EXPECT_EQ(Store.SweepSpam(Bob()), 2);
  EXPECT_EQ(Names(Inbound), std::vector<std::string>{"00001.msg"});
  EXPECT_EQ(Get(Store.SpamFolder(), "00001.msg"), spam);
  EXPECT_EQ(Names(Store.SpamFolder()).size(), 2u);
}

TEST_F(StoreIncrementalTest, AChangedBlacklistChecksEveryFileAgain) {
  for (const char* sender : {"ann@example.org", "carl@example.net", "dora@example.org"})
    ASSERT_TRUE(Store.StoreInInbound(Loaded(MessageFrom(sender, "hello")), kBob));
  PutByHand("00004.msg", MessageFrom("carl@example.net", "by hand"));
  EXPECT_EQ(Store.SweepSpam(Bob()), 0);

  // Edited by hand, the way the lists are meant to be kept.
  std::ofstream(Setup.Blacklists.ListPath(kEmailBlacklistFile), std::ios::binary) << "carl@example.net\r\n";
  EXPECT_EQ(Store.SweepSpam(Bob()), 2);
  EXPECT_EQ(Names(Inbound), (std::vector<std::string>{"00001.msg", "00002.msg"}));
  EXPECT_NE(Get(Inbound, "00002.msg").find("dora@"), std::string::npos);

  // A file whose content is replaced in place is another file: checked again.
  WriteFileDurably(Inbound + "/00001.msg", MessageFrom("carl@example.net", "replaced"), TWriteMode::Replace);
  EXPECT_EQ(Store.SweepSpam(Bob()), 1);
  EXPECT_EQ(Names(Inbound), std::vector<std::string>{"00001.msg"});
  EXPECT_NE(Get(Inbound, "00001.msg").find("dora@"), std::string::npos);
}

TEST_F(StoreIncrementalTest, RenumberingGoesByNumberBeyondFiveDigits) {
  PutByHand("100000.msg", "newer");
  PutByHand("20000.msg", "older");  // sorts after 100000.msg by name
  Store.RenumberInbound(kBob);
  EXPECT_EQ(Get(Inbound, "00001.msg"), "older");
  EXPECT_EQ(Get(Inbound, "00002.msg"), "newer");
  EXPECT_EQ(Store.SaveNewMessageText(Inbound, "third"), Inbound + "/00003.msg");
}

}  // namespace
}  // namespace mailwick
