/*
 * Tests for the TPOP3 client against TPOP3TestServer, a scripted local server that records every
 * command and holds a mailbox. Open fills in host, port and credentials and connects, which sends
 * USER and PASS. The tests then check STAT counts, retrieval with dot lines intact, deletion,
 * reply errors, read time-outs, and what happens when a client is dropped without QUIT.
 */
#include "pop3/pop3_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message/message.h"
#include "pop3_test_server.h"

namespace mailwick {
namespace {

using testing::TPOP3TestServer;

// The lines starting with one or two dots must come back exactly as stored, which tests stuffing
// and unstuffing on retrieval.
const std::string kMessage =
    "From: ann@example.org\r\nSubject: hello\r\n\r\n.starts with a dot\r\n..two dots\r\nlast\r\n";

void Open(TPOP3& pop3, const TPOP3TestServer& server) {
  pop3.Host = "127.0.0.1";
  pop3.Port = static_cast<uint16_t>(server.Port());
  pop3.Username = "ann";
  pop3.Password = "secret";
  pop3.Connect(2000);
}

template <typename TFailure, typename TAction>
std::string FailureOf(TAction action) {
  try {
    action();
  } catch (const TFailure& failure) {
    return failure.what();
  }
  return "(no failure)";
}

TEST(POP3ClientTest, SessionLogsInCountsRetrievesDeletesAndQuits) {
  TPOP3TestServer server({kMessage, "Subject: second\r\n\r\nbody\r\n"});
  TPOP3 pop3;
  std::vector<std::string> notices;
  pop3.OnStatus = [&](const std::string& text) { notices.push_back(text); };
  Open(pop3, server);
  ASSERT_TRUE(pop3.Connected());
  EXPECT_EQ(pop3.CheckMessages(), 2);

  TMessage message;
  message.NoDecode = true;
  ASSERT_TRUE(pop3.Retrieve(1, message));
  EXPECT_EQ(message.Subject, "hello");
  EXPECT_EQ(message.Body, (std::vector<std::string>{".starts with a dot", "..two dots", "last"}));
  EXPECT_EQ(pop3.LastCmdResult().NumericCode, kPOP3Ok);
  pop3.Delete(1);
  pop3.Disconnect();
  EXPECT_FALSE(pop3.Connected());
  // Waits for the server side to finish, so Commands and Mailbox are read after the last command.
  // The mailbox drops to one message only because DELE was followed by QUIT.
  server.WaitForSessionEnd();

  EXPECT_EQ(server.Commands(),
            (std::vector<std::string>{"USER ann", "PASS secret", "STAT", "RETR 1", "DELE 1", "QUIT"}));
  EXPECT_EQ(server.Mailbox().size(), 1u);
  EXPECT_EQ(notices, (std::vector<std::string>{"Connected.", "Disconnecting.", "Disconnected."}));
}

TEST(POP3ClientTest, StatCountTable) {
  struct TCase {
    const char* Reply;
    int Count;           // -1: the conversion fails
  } cases[] = {
      {"+OK 3 1200", 3}, {"+ok 0 0", 0}, {"+OK", 0}, {"+OK ", 0},
      {"+OK 7", 7},  // count without size: read as the count
      {"+OK x 5", -1}, {"+OK 0x10 5", -1}, {"+OK -1 5", -1},
  };
  // A missing count reads as 0, and a count without a size is accepted. A non-number, a hex form
  // or a negative count makes CheckMessages throw a std::runtime_error.
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Reply);
    TPOP3TestServer server;
    server.Script("STAT", test.Reply);
    TPOP3 pop3;
    Open(pop3, server);
    if (test.Count >= 0)
      EXPECT_EQ(pop3.CheckMessages(), test.Count);
    else
      EXPECT_NE(FailureOf<std::runtime_error>([&] { pop3.CheckMessages(); }), "(no failure)");
  }
}

TEST(POP3ClientTest, ReplyCheckingTable) {
  struct TCase {
    const char* Command;
    const char* Reply;
    const char* Failure;
  } cases[] = {
      {"greeting", "HELLO there friend", "Unrecognized POP3 Response Header:\r\n\"there friend\""},
      {"greeting", "-ERR go away", "go away"},
      {"USER ann", "-ERR unknown user", "unknown user"},
      {"PASS secret", "-ERR [AUTH] Authentication failed.", "[AUTH] Authentication failed."},
      {"PASS secret", "+OKAY", "Unrecognized POP3 Response Header:\r\n\"\""},
  };
  // A line starting with neither "+OK" nor "-ERR" throws with the text after its first word in
  // quotes, and "+OKAY" counts as unrecognized with empty text; a "-ERR" line throws its text
  // alone.
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Reply);
    TPOP3TestServer server;
    server.Script(test.Command, test.Reply);
    TPOP3 pop3;
    EXPECT_EQ(FailureOf<std::runtime_error>([&] { Open(pop3, server); }), test.Failure);
  }
}

TEST(POP3ClientTest, RetrieveAnsweredWithErrReadsNothingAndTheSessionGoesOn) {
  TPOP3TestServer server({kMessage, kMessage});
  server.Script("RETR 1", "-ERR message locked");
  TPOP3 pop3;
  Open(pop3, server);
  TMessage message;
  message.NoDecode = true;
  // An -ERR reply to RETR returns false and keeps the reply in LastCmdResult; the session
  // continues, so RETR 2 still succeeds.
  EXPECT_FALSE(pop3.Retrieve(1, message));
  EXPECT_EQ(pop3.LastCmdResult().NumericCode, kPOP3Err);
  EXPECT_EQ(pop3.LastCmdResult().Text, std::vector<std::string>{"message locked"});
  EXPECT_TRUE(pop3.Retrieve(2, message));
  EXPECT_EQ(message.Subject, "hello");
  // Delete throws TPOP3ReplyError carrying the server's text instead of returning a result.
  EXPECT_EQ(FailureOf<TPOP3ReplyError>([&] { pop3.Delete(9); }), "no such message");
}

TEST(POP3ClientTest, SilentServerEndsTheWaitWithReadTimeout) {
  TPOP3TestServer server;
  server.Silence("STAT");
  TPOP3 pop3;
  // A silent STAT ends with kReadTimeout after the 100 ms limit.
  pop3.ReadTimeoutMs = 100;
  Open(pop3, server);
  EXPECT_EQ(FailureOf<TConnectionError>([&] { pop3.CheckMessages(); }), kReadTimeout);
}

TEST(POP3ClientTest, ReleasingAnOpenClientClosesWithoutQuit) {
  TPOP3TestServer server({kMessage});
  {
    TPOP3 pop3;
    Open(pop3, server);
    pop3.Delete(1);
  }
  server.WaitForSessionEnd();
  // Destroying the client sends no QUIT, so the server never commits DELE and keeps its one
  // message.
  EXPECT_EQ(server.Commands(), (std::vector<std::string>{"USER ann", "PASS secret", "DELE 1"}));
  EXPECT_EQ(server.Mailbox().size(), 1u);  // the deletion was never committed
}

TEST(POP3ClientTest, ClosedServerFailsWithTheConnectionsText) {
  TPOP3TestServer server;
  // With an empty script entry the server closes instead of replying, so CheckMessages fails with
  // the connection's graceful-close text.
  server.Script("STAT", "");
  TPOP3 pop3;
  Open(pop3, server);
  EXPECT_EQ(FailureOf<TConnectionError>([&] { pop3.CheckMessages(); }), kConnectionClosedGracefully);
}

}  // namespace
}  // namespace mailwick
