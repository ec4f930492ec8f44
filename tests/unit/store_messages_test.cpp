/*
 * Checks how the store writes an incoming message into the next inbound file and logs it, and how
 * SweepSpam moves blacklisted mail into the shared spam folder, renumbers the inbound folder that
 * remains and logs each move or failure. The fixture turns debug on. Retrieval strips the
 * timestamp prefix from each Retrieval log line, so the lines can be compared as plain text.
 */
#include <gtest/gtest.h>

#include "core/mail_store.h"
#include "message/message.h"
#include "store_test_folder.h"

namespace mailwick {
namespace {

const char kBob[] = "bob@example.com";

std::string MessageFrom(const std::string& from, const std::string& body) {
  return "From: " + from + "\r\nSubject: test\r\n\r\n" + body + "\r\n.\r\n";
}

class StoreMessagesTest : public ::testing::Test {
 protected:
  TStoreSetup Setup{{{kBob, "", 0, "bob", "pw"}}, /*debug=*/true};
  TMailStore& Store = Setup.Store;
  const std::string Inbound = Setup.Store.InboundFolder(kBob) + "/";

  std::vector<std::string> Retrieval() {
    std::vector<std::string> texts;
    // The prefix length is taken from a fresh timestamp, so this assumes every logged stamp has
    // that same length.
    const size_t stamp = Setup.Logs.LogTimestamp().size();
    for (const std::string& line : Setup.Logs.LogBufferLines(TLogName::Retrieval)) texts.push_back(line.substr(stamp));
    return texts;
  }
  std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const TFolderEntry& entry : ListFolder(folder)) names.push_back(entry.Name);
    return names;
  }
  void Put(const std::string& name, const std::string& text) {
    WriteFileDurably(Inbound + name, text, TWriteMode::CreateNew);
  }
};

TEST_F(StoreMessagesTest, StoreInInboundWritesTheNextFileAndLogsIt) {
  TMessage message;
  message.NoEncode = message.NoDecode = true;
  message.Headers.Add("From: ann@example.org");
  // The expected file shows the body written with a leading "." doubled (".dotted" becomes
  // "..dotted") and a lone "." line added at the end.
  message.Body = {".dotted", "plain"};
  ASSERT_TRUE(Store.StoreInInbound(message, kBob));
  ASSERT_TRUE(Store.StoreInInbound(message, kBob));
  EXPECT_EQ(ReadWholeFile(Inbound + "00002.msg"), "From: ann@example.org\r\n\r\n..dotted\r\nplain\r\n.\r\n");
  EXPECT_EQ(Retrieval(), (std::vector<std::string>{"Saved: bob@example.com/00001.msg", "Saved: bob@example.com/00002.msg"}));

  // This address has no inbound folder, so the save returns false and adds exactly one log line,
  // which starts with "Error saving message: ".
  EXPECT_FALSE(Store.StoreInInbound(message, "nobody@example.com"));  // no inbound folder
  ASSERT_EQ(Retrieval().size(), 3u);
  EXPECT_EQ(Retrieval()[2].rfind("Error saving message: ", 0), 0u) << Retrieval()[2];
}

TEST_F(StoreMessagesTest, SweepMovesTheOnlyMessageAndCreatesTheSpamFolder) {
  Setup.Blacklists.AddToEmailBlacklist("Spammer@Junk.Example ");
  const std::string text = MessageFrom("Spammer <spammer@junk.example>", "..buy now");
  Put("00001.msg", text);
  ASSERT_FALSE(FolderExists(Store.SpamFolder()));

  EXPECT_EQ(Store.SweepSpam(Setup.Settings.Clients()[0]), 1);
  EXPECT_TRUE(Names(Inbound).empty());
  EXPECT_EQ(Names(Store.SpamFolder()), std::vector<std::string>{"00001.msg"});
  // The moved file keeps its exact bytes, including the doubled-dot body line.
  EXPECT_EQ(ReadWholeFile(Store.SpamFolder() + "/00001.msg"), text);
  EXPECT_EQ(Retrieval(), std::vector<std::string>{"SPAM: spammer@junk.example"});
}

TEST_F(StoreMessagesTest, SweepKeepsGoodAndUnreadableMailAndRenumbers) {
  Setup.Blacklists.AddToDomainBlacklist("junk.example");
  ASSERT_TRUE(CreateFolders(Store.SpamFolder()));
  WriteFileDurably(Store.SpamFolder() + "/00001.msg", "earlier spam", TWriteMode::CreateNew);
  Put("00001.msg", MessageFrom("ann@example.org", "keep 1"));
  Put("00002.msg", MessageFrom("x@junk.example", "spam"));
  const std::string truncated = "From: y@junk.example\r\n\r\ncut off before its last line\r\n";
  Put("00003.msg", truncated);
  Put("00004.msg", MessageFrom("x@mail.junk.example", "keep 4"));

  EXPECT_EQ(Store.SweepSpam(Setup.Settings.Clients()[0]), 1);
  EXPECT_EQ(Names(Inbound), (std::vector<std::string>{"00001.msg", "00002.msg", "00003.msg"}));
  EXPECT_EQ(ReadWholeFile(Inbound + "00002.msg"), truncated);
  EXPECT_NE(ReadWholeFile(Inbound + "00003.msg").find("keep 4"), std::string::npos);
  EXPECT_EQ(ReadWholeFile(Store.SpamFolder() + "/00001.msg"), "earlier spam");
  EXPECT_NE(ReadWholeFile(Store.SpamFolder() + "/00002.msg").find("spam"), std::string::npos);
  std::vector<std::string> log = Retrieval();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "SPAM: x@junk.example");
  EXPECT_EQ(log[1].rfind("Error sweeping spam: ", 0), 0u) << log[1];
}

// Even with no accounts, the sweep is expected to create the spam folder.
TEST_F(StoreMessagesTest, SweepAllSpamCreatesTheSpamFolderWithoutAccounts) {
  Setup.Settings.SetClients({});
  Store.SweepAllSpam();
  EXPECT_TRUE(FolderExists(Store.SpamFolder()));
}

}  // namespace
}  // namespace mailwick
