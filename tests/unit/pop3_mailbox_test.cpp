// The POP3 mailbox handlers over a temporary store: what each command
// answers, what QUIT deletes and how the inbound is renumbered afterwards.
#include "pop3/pop3_mailbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "platform/folder_name_watch.h"
#include "pop3/pop3_server.h"
#include "store_test_folder.h"

namespace mailwick {
namespace {

// Message file 3: a header, a body line stored with a doubled dot, an empty body line and a
// closing "." line. With its CR LF pairs it is 91 bytes (24 + 21 + 16 + 2 + 7 + 10 + 2 + 6 + 3).
const std::string kThree =
    "From: alice@remote.org\r\nTo: bob@example.org\r\nSubject: three\r\n\r\nfirst\r\n..dotted\r\n\r\nlast\r\n.\r\n";
// Message file 7 is 27 bytes, so together the two make the 118 octets that STAT and LIST report.
const std::string kSeven = "Subject: seven\r\n\r\nbody\r\n.\r\n";

// Rebuilds a message text from answer lines by ending each one with CR LF, so it can be compared
// byte for byte with a stored file.
std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// Each test gets a fresh store with two accounts and an inbound holding 00003.msg and 00007.msg.
// The gaps in the numbering show whether an answer uses file numbers or positions.
struct Pop3MailboxTest : ::testing::Test {
  // The flag goes to the store setup; the debug subclass passes true so that every command reaches
  // the POP log.
  explicit Pop3MailboxTest(bool debug = false)
      : Setup({{"bob@example.org", "", 0, "Bob", "Secret"}, {"carol@example.org", "", 0, "carol", "pw"}}, debug),
        Mailbox(Setup.Settings, Setup.Logs, Setup.Store, Pending) {
    Setup.Folder.Write(kInbound + "00003.msg", kThree);
    Setup.Folder.Write(kInbound + "00007.msg", kSeven);
  }

  // Cuts the timestamp off each POP log line, using the length of the current timestamp text.
  // Empty lines are kept as they are because they carry no timestamp to cut.
  std::vector<std::string> PopLog() const {
    std::vector<std::string> texts;
    for (const std::string& line : Setup.Logs.LogBufferLines(TLogName::Pop))
      texts.push_back(line.empty() ? line : line.substr(Setup.Logs.LogTimestamp().size()));
    return texts;
  }
  // Lists the files now in bob's inbound folder, in the order ListFolder returns them, to check
  // what QUIT deleted and renumbered.
  std::vector<std::string> InboundNames() const {
    std::vector<std::string> names;
    for (const TFolderEntry& entry : ListFolder(Setup.Folder.Path() + kInbound)) names.push_back(entry.Name);
    return names;
  }

  const std::string kInbound = "bob@example.org/inbound/";
  // The user name is in lower case; names are matched ignoring case, as the CheckUser test shows.
  const TPOP3Login Bob{"bob", "Secret"};
  // Setup and Pending are declared before Mailbox because members are built in declaration order
  // and Mailbox is constructed from references to them.
  TStoreSetup Setup;
  TPendingDeletes Pending;
  TPOP3Mailbox Mailbox;
};

struct Pop3MailboxDebugTest : Pop3MailboxTest {
  Pop3MailboxDebugTest() : Pop3MailboxTest(true) {}
};

// Every answer uses the file's own number: LIST 7 finds message 7, while 1, which is only a
// position, is as invalid as 0, a negative number or 8.
TEST_F(Pop3MailboxTest, StatListAndRetrServeTheFileNumbers) {
  const std::string total = std::to_string(kThree.size() + kSeven.size());
  EXPECT_EQ(Mailbox.STAT(Bob), (TPOP3Mailbox::TAnswer{"+OK 2 " + total}));
  EXPECT_EQ(Mailbox.LIST(Bob, kNoMessageNumber),
            (TPOP3Mailbox::TAnswer{"+OK 2 " + total, "3 " + std::to_string(kThree.size()),
                                   "7 " + std::to_string(kSeven.size()), "."}));
  EXPECT_EQ(Mailbox.LIST(Bob, 7), (TPOP3Mailbox::TAnswer{"+OK 7 " + std::to_string(kSeven.size())}));
  for (int64_t missing : {1, 0, -5, 8, 99999})
    EXPECT_EQ(Mailbox.LIST(Bob, missing), (TPOP3Mailbox::TAnswer{kPOP3InvalidMessageNumber})) << missing;
  // kNoMessageNumber stands for a missing argument and is refused by each command that needs a
  // number; the log below prints it as -1.
  for (int64_t missing : {int64_t{1}, int64_t{0}, kNoMessageNumber}) {
    EXPECT_EQ(Mailbox.RETR(Bob, missing), (TPOP3Mailbox::TAnswer{kPOP3InvalidMessageNumber})) << missing;
    EXPECT_EQ(Mailbox.TOP(Bob, missing, 1), (TPOP3Mailbox::TAnswer{kPOP3InvalidMessageNumber})) << missing;
    EXPECT_EQ(Mailbox.DELE(Bob, missing), (TPOP3Mailbox::TAnswer{kPOP3InvalidMessageNumber})) << missing;
  }

  // Sent as stored: the octet count is the file's size, the doubled dot and
  // the file's own "." go out unchanged.
  TPOP3Mailbox::TAnswer retr = Mailbox.RETR(Bob, 3);
  ASSERT_FALSE(retr.empty());
  EXPECT_EQ(retr.front(), "+OK " + std::to_string(kThree.size()));
  EXPECT_EQ(Joined({retr.begin() + 1, retr.end()}), kThree);
  // RETR is the one command logged without debug, whether it finds a message or not.
  EXPECT_EQ(PopLog(), (std::vector<std::string>{"RETR 1 from: bob", "RETR 0 from: bob", "RETR -1 from: bob",
                                                "RETR 3 from: bob"}));
}

// A file without a final "." line is still closed by one. The count 24 is the 22 stored bytes plus
// the CR LF added after "no end"; the appended "." is not counted.
TEST_F(Pop3MailboxTest, AFileWithoutItsClosingDotStillEndsTheAnswer) {
  Setup.Folder.Write(kInbound + "00008.msg", "Subject: raw\r\n\r\nno end");
  EXPECT_EQ(Mailbox.RETR(Bob, 8), (TPOP3Mailbox::TAnswer{"+OK 24", "Subject: raw", "", "no end", "."}));
  // TOP answers with a bare "+OK" and, when asked for more lines than the body has, sends all of
  // them.
  EXPECT_EQ(Mailbox.TOP(Bob, 8, 5), (TPOP3Mailbox::TAnswer{"+OK", "Subject: raw", "", "no end", "."}));
}

// Each expected answer is the header through its blank line, then the requested number of body
// lines, then "."; the line count stops at the end of the body.
TEST_F(Pop3MailboxTest, TopSendsTheHeaderAndTheFirstBodyLines) {
  const TPOP3Mailbox::TAnswer header{"+OK", "From: alice@remote.org", "To: bob@example.org", "Subject: three", ""};
  auto with = [&](std::vector<std::string> body) {
    TPOP3Mailbox::TAnswer answer = header;
    answer.insert(answer.end(), body.begin(), body.end());
    answer.push_back(".");
    return answer;
  };
  EXPECT_EQ(Mailbox.TOP(Bob, 3, 0), with({}));
  EXPECT_EQ(Mailbox.TOP(Bob, 3, 2), with({"first", "..dotted"}));
  EXPECT_EQ(Mailbox.TOP(Bob, 3, 3), with({"first", "..dotted", ""}));  // an empty body line counts
  EXPECT_EQ(Mailbox.TOP(Bob, 3, 100), with({"first", "..dotted", "", "last"}));
}

// Files not written by Mailwick are sent as their lines with CR LF, closed
// by "." once; what is no regular file is no message.
TEST_F(Pop3MailboxTest, RetrSendsEveryFileAsCRLFLinesClosedOnce) {
  struct Case {
    std::string stored;
    std::string sent;
  };
  // Each case pairs a stored file with the whole text RETR sends. Bare LF endings become CR LF and
  // the count covers the converted bytes, so "A\nB\n.\n" (6 bytes) is sent and counted as 9. A
  // lone CR inside a line is kept. A missing final line ending is added and counted, while a
  // missing closing "." is added uncounted. An empty file answers "+OK 0" and ".".
  const std::vector<Case> cases{
      {"A\r\n.\r\n", "+OK 6\r\nA\r\n.\r\n"},
      {"A\nB\n.\n", "+OK 9\r\nA\r\nB\r\n.\r\n"},
      {"A\r\nB", "+OK 6\r\nA\r\nB\r\n.\r\n"},
      {"A\rB\r\r\n.\r\n", "+OK 9\r\nA\rB\r\r\n.\r\n"},
      {"\n\n", "+OK 4\r\n\r\n\r\n.\r\n"},
      {"", "+OK 0\r\n.\r\n"},
      {"..\r\n", "+OK 4\r\n..\r\n.\r\n"},
      {".\r\n", "+OK 3\r\n.\r\n"},
  };
  // Every case rewrites the same 00004.msg, so one number serves them all.
  for (const Case& item : cases) {
    Setup.Folder.Write(kInbound + "00004.msg", item.stored);
    EXPECT_EQ(Mailbox.RETRText(Bob, 4), item.sent) << item.stored;
  }
  const std::string inbound = Setup.Folder.Path() + kInbound;
  // A directory and a FIFO under message names are not regular files, so RETR and TOP answer both
  // with the invalid-number line.
  ASSERT_EQ(::mkdir((inbound + "00005.msg").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo((inbound + "00006.msg").c_str(), 0644), 0);  // must not hold the reader
  for (int64_t number : {5, 6}) {
    EXPECT_EQ(Mailbox.RETRText(Bob, number), std::string(kPOP3InvalidMessageNumber) + "\r\n") << number;
    EXPECT_EQ(Mailbox.TOPText(Bob, number, 0), std::string(kPOP3InvalidMessageNumber) + "\r\n") << number;
  }
}

// DELE only marks the message, so a second DELE of the same number answers +OK again. QUIT then
// deletes 00003.msg and renumbers 00007.msg to 00001.msg.
TEST_F(Pop3MailboxTest, DeleAndQuitDeleteTheMarkedFileAndRenumber) {
  EXPECT_EQ(Mailbox.DELE(Bob, 3), (TPOP3Mailbox::TAnswer{"+OK"}));
  EXPECT_EQ(Mailbox.DELE(Bob, 3), (TPOP3Mailbox::TAnswer{"+OK"}));
  // Marked, not gone: still counted and served until QUIT.
  EXPECT_EQ(Mailbox.STAT(Bob).front().substr(0, 6), "+OK 2 ");
  EXPECT_EQ(Mailbox.RETR(Bob, 3).front(), "+OK " + std::to_string(kThree.size()));

  Pending.Mark(Setup.Folder.Path() + "carol@example.org/inbound/00001.msg");  // another account's mark stays
  Mailbox.QUIT(Bob);
  EXPECT_EQ(InboundNames(), std::vector<std::string>{"00001.msg"});
  EXPECT_EQ(Setup.Folder.Read(kInbound + "00001.msg"), kSeven);
  // QUIT removes only the marks it handled, so carol's path is still pending.
  EXPECT_EQ(Pending.Paths(), std::vector<std::string>{Setup.Folder.Path() + "carol@example.org/inbound/00001.msg"});
}

TEST_F(Pop3MailboxTest, AMarkWhosePathNowHoldsAnotherFileIsDropped) {
  EXPECT_EQ(Mailbox.DELE(Bob, 3), (TPOP3Mailbox::TAnswer{"+OK"}));
  // Meanwhile the administrator deleted message 3 and the inbound was
  // renumbered: 00003.msg is now another message.
  ASSERT_TRUE(DeleteFile(Setup.Folder.Path() + kInbound + "00003.msg"));
  Setup.Store.RenumberInbound("bob@example.org");
  Setup.Folder.Write(kInbound + "00003.msg", "Subject: new\r\n\r\n.\r\n");
  // The marked path 00003.msg now holds a different file, so QUIT deletes nothing there and drops
  // the mark. Renumbering leaves seven as 00001.msg and the new file as 00002.msg.
  Mailbox.QUIT(Bob);
  EXPECT_EQ(InboundNames(), (std::vector<std::string>{"00001.msg", "00002.msg"}));
  EXPECT_EQ(Setup.Folder.Read(kInbound + "00001.msg"), kSeven);
  EXPECT_TRUE(Pending.Paths().empty());
}

TEST_F(Pop3MailboxTest, DeleOfANumberRenumberedSinceItsRetrDeletesNothing) {
  // Through this map the session records which file each number named when it was read, so DELE
  // can tell when the number now names another file.
  std::map<int64_t, TFileIdentity> filesRead;
  const TPOP3Login session{"bob", "Secret", &filesRead};
  const TPOP3Mailbox::TAnswer retr = Mailbox.RETR(session, 3);
  ASSERT_EQ(Joined({retr.begin() + 1, retr.end()}), kThree);
  // Another connection's QUIT renumbers (three is now 1, seven 2), and new
  // mail takes number 3, which this client has never read.
  Mailbox.QUIT(Bob);
  const std::string unread = "Subject: unread\r\n\r\nbody\r\n.\r\n";
  Setup.Folder.Write(kInbound + "00003.msg", unread);
  // Number 3 was read as message three, which is now 00001.msg, so DELE 3 is refused and the
  // unread mail survives this QUIT.
  EXPECT_EQ(Mailbox.DELE(session, 3), (TPOP3Mailbox::TAnswer{kPOP3InvalidMessageNumber}));
  Mailbox.QUIT(session);
  EXPECT_EQ(InboundNames(), (std::vector<std::string>{"00001.msg", "00002.msg", "00003.msg"}));
  EXPECT_EQ(ReadWholeFile(Setup.Folder.Path() + kInbound + "00003.msg"), unread);

  // Read again under its new number, it goes; a number never read is taken as it is.
  ASSERT_FALSE(Mailbox.RETR(session, 1).empty());
  EXPECT_EQ(Mailbox.DELE(session, 1), (TPOP3Mailbox::TAnswer{"+OK"}));
  // Number 2 was never read in this session, so DELE marks whatever holds it now, which is seven.
  // This QUIT deletes three and seven and renumbers the unread mail to 00001.msg.
  EXPECT_EQ(Mailbox.DELE(session, 2), (TPOP3Mailbox::TAnswer{"+OK"}));
  Mailbox.QUIT(session);
  EXPECT_EQ(InboundNames(), (std::vector<std::string>{"00001.msg"}));
  EXPECT_EQ(ReadWholeFile(Setup.Folder.Path() + kInbound + "00001.msg"), unread);
}

// The POP3 start lists every inbound ahead, so the first STAT finds its
// listing ready instead of reading the folder while the client waits.
TEST_F(Pop3MailboxTest, InboundsListedAheadServeTheFirstStat) {
  // The test is skipped where the folder watch gives no change reports.
  if (!TFolderNameWatch().Usable()) GTEST_SKIP() << "no change reports on this system";
  const uint64_t before = Setup.Store.ListingsTaken();
  Mailbox.ListInboundsAhead();
  // One listing is taken per configured account, two here; the loop waits up to 1000 × 10 ms, or
  // 10 seconds, for them to finish in the background.
  const uint64_t accounts = Setup.Settings.Clients().size();
  for (int wait = 0; wait < 1000 && Setup.Store.ListingsTaken() < before + accounts; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(Setup.Store.ListingsTaken(), before + accounts);
  EXPECT_EQ(Mailbox.STAT(Bob), (TPOP3Mailbox::TAnswer{"+OK 2 " + std::to_string(kThree.size() + kSeven.size())}));
  // The count is unchanged after STAT, so STAT took no listing of its own.
  EXPECT_EQ(Setup.Store.ListingsTaken(), before + accounts);
}

// carol's inbound has no files, and "CAROL" reaches it because user names match ignoring case. The
// count line is "+OK 0 0", and LIST sends only the closing ".".
TEST_F(Pop3MailboxTest, EmptyInboundListsNothing) {
  TPOP3Login carol{"CAROL", "pw"};
  EXPECT_EQ(Mailbox.STAT(carol), (TPOP3Mailbox::TAnswer{"+OK 0 0"}));
  EXPECT_EQ(Mailbox.LIST(carol, kNoMessageNumber), (TPOP3Mailbox::TAnswer{"+OK 0 0", "."}));
}

// Refused logins are logged even without debug, with the user name as it was sent; an empty name
// leaves two spaces in the line.
TEST_F(Pop3MailboxTest, UserNameIgnoresCaseAndThePasswordDoesNot) {
  EXPECT_TRUE(Mailbox.CheckUser({"BOB", "Secret"}));
  EXPECT_FALSE(Mailbox.CheckUser({"bob", "secret"}));
  EXPECT_FALSE(Mailbox.CheckUser({"nobody", "Secret"}));
  EXPECT_FALSE(Mailbox.CheckUser({"", ""}));
  EXPECT_EQ(PopLog(), (std::vector<std::string>{"Connection from: bob refused", "Connection from: nobody refused",
                                                "Connection from:  refused"}));
}

// Changing the account's password after DELE makes every command answer kPOP3LoginNoLongerValid.
// QUIT still renumbers but carries out no mark, so bob's mark stays pending, and nothing is
// logged.
TEST_F(Pop3MailboxTest, ALoginThatNoLongerHoldsGetsNoMailboxWork) {
  ASSERT_EQ(Mailbox.DELE(Bob, 3), (TPOP3Mailbox::TAnswer{"+OK"}));
  Setup.Settings.SetClients({{"bob@example.org", "", 0, "Bob", "Changed"}});
  const TPOP3Mailbox::TAnswer refused{kPOP3LoginNoLongerValid};
  EXPECT_EQ(Mailbox.STAT(Bob), refused);
  EXPECT_EQ(Mailbox.LIST(Bob, kNoMessageNumber), refused);
  EXPECT_EQ(Mailbox.LIST(Bob, 3), refused);
  EXPECT_EQ(Mailbox.RETR(Bob, 3), refused);
  EXPECT_EQ(Mailbox.TOP(Bob, 3, 0), refused);
  EXPECT_EQ(Mailbox.DELE(Bob, 7), refused);
  Mailbox.QUIT(Bob);
  EXPECT_EQ(InboundNames(), (std::vector<std::string>{"00001.msg", "00002.msg"}));  // renumbered, nothing deleted
  EXPECT_EQ(Pending.Paths().size(), 1u);
  EXPECT_TRUE(PopLog().empty());
}

// With debug on, the log opens with an empty line and records the accepted login with the name as
// typed. Each command follows with the session's user name. STAT and LIST replies are logged,
// while RETR and TOP contents are not.
TEST_F(Pop3MailboxDebugTest, DebugLogsEveryCommand) {
  const std::string total = std::to_string(kThree.size() + kSeven.size());
  Mailbox.CheckUser({"Bob", "Secret"});
  Mailbox.STAT(Bob);
  Mailbox.LIST(Bob, kNoMessageNumber);
  Mailbox.LIST(Bob, 7);
  Mailbox.RETR(Bob, 7);
  Mailbox.TOP(Bob, 3, 0);
  Mailbox.DELE(Bob, 9);
  Mailbox.QUIT(Bob);
  EXPECT_EQ(PopLog(), (std::vector<std::string>{"",
                                                "Connection from: Bob accepted",
                                                "STAT from: bob",
                                                "+OK 2 " + total,
                                                "LIST -1 from: bob",
                                                "+OK 2 " + total,
                                                ".",
                                                "LIST 7 from: bob",
                                                "+OK 7 " + std::to_string(kSeven.size()),
                                                "RETR 7 from: bob",
                                                "TOP 3 from: bob",
                                                "DELE 9 from: bob",
                                                "QUIT from: bob"}));
}

// The handlers bound to a real server: a mark left by a dropped connection
// is carried out by the account's next QUIT, from another connection.
TEST_F(Pop3MailboxTest, DroppedConnectionsMarkIsCarriedOutByTheNextQuit) {
  TPOP3Server server;
  BindMailbox(server, Mailbox, Setup.Link);
  // Port 0 lets the system choose a port, which is then read back from BoundBindings.
  server.CommandServer().Bindings = {{"127.0.0.1", 0}};
  server.SetListening(true);
  auto connect = [&] {
    auto client = std::make_unique<TTCPConnection>();
    client->Connect("127.0.0.1", server.CommandServer().BoundBindings().at(0).Port, 2000);
    client->ReadTimeout = 3000;
    EXPECT_EQ(client->ReadLn(), kPOP3InitialGreeting);
    // USER and PASS are sent back to back before either reply is read, so both replies must come
    // back in order.
    for (const char* line : {"USER bob", "PASS Secret"}) client->WriteLn(line);
    EXPECT_EQ(client->ReadLn(), kPOP3PasswordRequired);
    EXPECT_EQ(client->ReadLn(), kPOP3LoginOK);
    return client;
  };

  auto dropped = connect();
  dropped->WriteLn("DELE 3");
  EXPECT_EQ(dropped->ReadLn(), "+OK");
  dropped->WriteLn("RETR 7");
  EXPECT_EQ(dropped->ReadLn(), "+OK " + std::to_string(kSeven.size()));
  std::vector<std::string> message;
  // Capture collects the lines before the "." terminator, three for message 7; with the terminator
  // added back they equal the stored file.
  EXPECT_EQ(dropped->Capture(message, ".", false), 3u);
  EXPECT_EQ(Joined(message) + ".\r\n", kSeven);
  // The client leaves without QUIT. After waiting up to 200 × 5 ms for the server to drop the
  // peer, both files are still there.
  dropped->Disconnect();
  for (int i = 0; i < 200 && server.CommandServer().PeerCount() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(InboundNames(), (std::vector<std::string>{"00003.msg", "00007.msg"}));

  // A fresh connection's QUIT carries out the mark the dropped one left: three goes, seven becomes
  // 00001.msg and Pending is emptied.
  auto next = connect();
  next->WriteLn("QUIT");
  EXPECT_EQ(next->ReadLn(), kPOP3Closing);
  EXPECT_EQ(InboundNames(), std::vector<std::string>{"00001.msg"});
  EXPECT_EQ(Setup.Folder.Read(kInbound + "00001.msg"), kSeven);
  EXPECT_TRUE(Pending.Paths().empty());
}

// A client that sends its commands without waiting gets every answer, in
// order, however the server groups them into packets.
TEST_F(Pop3MailboxTest, PipelinedCommandsAreAnsweredInOrder) {
  TPOP3Server server;
  BindMailbox(server, Mailbox, Setup.Link);
  server.CommandServer().Bindings = {{"127.0.0.1", 0}};
  server.SetListening(true);
  TTCPConnection client;
  client.Connect("127.0.0.1", server.CommandServer().BoundBindings().at(0).Port, 2000);
  client.ReadTimeout = 3000;
  // All commands go out in one write, and ReadToEnd collects up to 1 MiB until the server closes
  // after QUIT.
  client.Write("USER bob\r\nPASS Secret\r\nSTAT\r\nRETR 7\r\nTOP 3 0\r\nDELE 7\r\nLIST 7\r\nRETR 1\r\nQUIT\r\n");
  std::string received = client.ReadToEnd(1 << 20);
  const std::string total = std::to_string(kThree.size() + kSeven.size());
  // Expected in order: the login replies, STAT 118, message 7 sent as stored, TOP 3 0 as the
  // header and blank line plus ".", and +OK for DELE 7. LIST 7 still answers for the marked
  // message, RETR 1 is invalid because no file has number 1, and the closing line comes last.
  EXPECT_EQ(received, std::string(kPOP3InitialGreeting) + "\r\n" + kPOP3PasswordRequired + "\r\n" + kPOP3LoginOK +
                          "\r\n+OK 2 " + total + "\r\n+OK " + std::to_string(kSeven.size()) + "\r\n" + kSeven +
                          "+OK\r\n" + kThree.substr(0, kThree.find("\r\n\r\n") + 4) + ".\r\n+OK\r\n+OK 7 " +
                          std::to_string(kSeven.size()) + "\r\n" + kPOP3InvalidMessageNumber + "\r\n" +
                          kPOP3Closing + "\r\n");
  EXPECT_EQ(InboundNames(), std::vector<std::string>{"00001.msg"});
}

}  // namespace
}  // namespace mailwick
