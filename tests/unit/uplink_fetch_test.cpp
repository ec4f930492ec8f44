/*
 * Drives TUplinkFetch against a scripted POP3 server on loopback and a temporary store. Each test
 * then checks the commands the server received, what stayed in its mailbox, the messages filed in
 * the account's inbound folder, the retrieval log and the tray-state messages. SetUpStore builds a
 * fresh store and fetcher with retrieval switched on, and records every WM_TRAYSTATE posted to the
 * main-window link.
 */
#include "delivery/uplink_fetch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pop3_test_server.h"
#include "store_test_folder.h"

namespace mailwick {
namespace {

using testing::TPOP3TestServer;

const char kAnn[] = "ann@example.org";

// A minimal message with CRLF line ends whose only varying part is the subject, so stored copies
// can be told apart.
std::string Mail(const std::string& subject) {
  return "From: Bob <bob@remote.example>\r\nTo: ann@example.org\r\nSubject: " + subject + "\r\n\r\nHello.\r\n";
}

class UplinkFetchTest : public ::testing::Test {
 protected:
  // Retrieval is switched on here because RetrieveAllUplinkMail fetches nothing while it is off.
  // Calling this again replaces the store, the fetcher and the listener, but TrayStates keeps what
  // it already holds.
  void SetUpStore(std::vector<TClientRec> clients, bool debug = false) {
    Setup = std::make_unique<TStoreSetup>(std::move(clients), debug);
    TSettingsValues values = Setup->Settings.Values();
    values.retrieve = true;
    Setup->Settings.SetValues(values);
    Setup->Link.Attach([this](uint32_t message, uintptr_t wParam, intptr_t) {
      if (message == WM_TRAYSTATE) TrayStates.push_back(static_cast<int>(wParam));
    });
    Fetch = std::make_unique<TUplinkFetch>(Setup->Settings, Setup->Logs, Setup->Store, Setup->Link);
    // Two seconds to connect and five per read, so a session that stalls fails the test instead of
    // hanging it.
    Fetch->ConnectTimeoutMs = 2000;
    Fetch->ReadTimeoutMs = 5000;
  }
  static TClientRec Account(const TPOP3TestServer& server) { return {kAnn, "127.0.0.1", server.Port(), "ann", "pw"}; }

  // Log texts without their time stamps.
  std::vector<std::string> Retrieval() const {
    std::vector<std::string> texts;
    // Every log line starts with a stamp as long as LogTimestamp(), so cutting that many
    // characters leaves the event text.
    const size_t stamp = Setup->Logs.LogTimestamp().size();
    // Empty lines are kept as they are: they carry no stamp, and substr past their end would throw
    // out_of_range.
    for (const std::string& line : Setup->Logs.LogBufferLines(TLogName::Retrieval))
      texts.push_back(line.empty() ? line : line.substr(stamp));
    return texts;
  }
  std::vector<std::string> Inbound() const {
    std::vector<std::string> texts;
    std::string folder = Setup->Store.InboundFolder(kAnn) + "/";
    // Only ".msg" files are read, in the order ListFolder returns them; the two-message test
    // expects that order to be message 1, then message 2.
    for (const TFolderEntry& entry : ListFolder(folder, ".msg")) texts.push_back(ReadWholeFile(folder + entry.Name));
    return texts;
  }

  std::unique_ptr<TStoreSetup> Setup;
  std::unique_ptr<TUplinkFetch> Fetch;
  std::vector<int> TrayStates;
};

TEST_F(UplinkFetchTest, TwoMessagesAreStoredWithGeneratedHeadersDeletedAndCounted) {
  TPOP3TestServer server({Mail("one"), Mail("two")});
  SetUpStore({Account(server)});
  Fetch->RetrieveAllUplinkMail();
  server.WaitForSessionEnd();

  // Each message gets its DELE right after a successful RETR, and the closing QUIT commits the
  // deletions, which leaves the mailbox empty.
  EXPECT_EQ(server.Commands(), (std::vector<std::string>{"USER ann", "PASS pw", "STAT", "RETR 1", "DELE 1", "RETR 2",
                                                         "DELE 2", "QUIT"}));
  EXPECT_TRUE(server.Mailbox().empty());
  std::vector<std::string> stored = Inbound();
  ASSERT_EQ(stored.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_NE(stored[i].find("Subject: " + std::string(i == 0 ? "one" : "two") + "\r\n"), std::string::npos);
    // The stored copy gains a generated X-Library header and keeps the POP3 terminating dot line
    // at its end.
    EXPECT_NE(stored[i].find("\r\nX-Library: Mailwick 1.0\r\n"), std::string::npos) << stored[i];
    EXPECT_TRUE(stored[i].ends_with("\r\n\r\nHello.\r\n.\r\n")) << stored[i];
  }
  EXPECT_EQ(Retrieval(), std::vector<std::string>{"Retrieved 2 for ann@example.org"});
  // Exactly two tray changes for the account's session: to 1, then back to 0.
  EXPECT_EQ(TrayStates, (std::vector<int>{1, 0}));
}

TEST_F(UplinkFetchTest, MessageRefusedByRetrIsNeitherStoredNorDeletedAndTheNextGoesOn) {
  TPOP3TestServer server({Mail("one"), Mail("two")});
  server.Script("RETR 1", "-ERR message is locked");
  SetUpStore({Account(server)});
  Fetch->RetrieveUplinkMail(Account(server));
  server.WaitForSessionEnd();

  EXPECT_EQ(server.Commands(),
            (std::vector<std::string>{"USER ann", "PASS pw", "STAT", "RETR 1", "RETR 2", "DELE 2", "QUIT"}));
  EXPECT_EQ(server.Mailbox(), std::vector<std::string>{Mail("one")});
  ASSERT_EQ(Inbound().size(), 1u);
  EXPECT_NE(Inbound()[0].find("Subject: two"), std::string::npos);
}

TEST_F(UplinkFetchTest, MessageTheStoreCannotKeepStaysOnTheServer) {
  TPOP3TestServer server({Mail("one")});
  SetUpStore({Account(server)});
  // Removing the empty inbound folder makes saving fail, so the message gets no DELE and stays on
  // the server.
  ASSERT_TRUE(std::filesystem::remove(Setup->Store.InboundFolder(kAnn)));
  Fetch->RetrieveUplinkMail(Account(server));
  server.WaitForSessionEnd();

  EXPECT_EQ(server.Commands(), (std::vector<std::string>{"USER ann", "PASS pw", "STAT", "RETR 1", "QUIT"}));
  EXPECT_EQ(server.Mailbox().size(), 1u);
  std::vector<std::string> log = Retrieval();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[0].starts_with("Error saving message: ")) << log[0];
  // The logged count is the STAT count, not the number stored: "Retrieved 1" still follows the
  // save failure.
  EXPECT_EQ(log[1], "Retrieved 1 for ann@example.org");
}

TEST_F(UplinkFetchTest, AccountsWithoutAnUplinkAreSkippedSilently) {
  TPOP3TestServer server({Mail("one")});
  // An empty pophost and a port of 0 both mark an account without an uplink. Even with debug on,
  // such an account logs nothing, posts no tray change and makes no connection.
  SetUpStore({{kAnn, "", server.Port(), "ann", "pw"}, {"bob@example.org", "127.0.0.1", 0, "bob", "pw"}},
             /*debug=*/true);
  Fetch->RetrieveAllUplinkMail();
  EXPECT_TRUE(Retrieval().empty());
  EXPECT_TRUE(TrayStates.empty());
  EXPECT_TRUE(server.Commands().empty());
}

TEST_F(UplinkFetchTest, RetrieveSwitchedOffFetchesNothing) {
  TPOP3TestServer server({Mail("one")});
  SetUpStore({Account(server)});
  TSettingsValues values = Setup->Settings.Values();
  values.retrieve = false;
  Setup->Settings.SetValues(values);
  Fetch->RetrieveAllUplinkMail();
  EXPECT_TRUE(server.Commands().empty());
  EXPECT_TRUE(Inbound().empty());
}

TEST_F(UplinkFetchTest, FailuresAreLoggedWithTheAddressAndTheTrayReturnsToIdle) {
  struct TCase {
    const char* Command;
    const char* Reply;
    const char* Logged;
  } cases[] = {
      {"greeting", "* OK IMAP4rev1 ready", "Unrecognized POP3 Response Header:\r\n\"OK IMAP4rev1 ready\"(ann@example.org)"},
      {"PASS pw", "-ERR [AUTH] Authentication failed.", "[AUTH] Authentication failed.(ann@example.org)"},
      {"STAT", "", "Connection Closed Gracefully.(ann@example.org)"},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Reply);
    // TrayStates is a fixture member that survives SetUpStore, so it is cleared for each case.
    TrayStates.clear();
    TPOP3TestServer server({Mail("one")});
    server.Script(test.Command, test.Reply);
    SetUpStore({Account(server)});
    Fetch->RetrieveAllUplinkMail();
    // The failure text is followed directly by the address in parentheses, with no blank between
    // them; an empty scripted reply shows up as a graceful close.
    EXPECT_EQ(Retrieval(), std::vector<std::string>{test.Logged});
    EXPECT_EQ(TrayStates, (std::vector<int>{1, 0}));
    EXPECT_EQ(server.Mailbox().size(), 1u);
  }
}

TEST_F(UplinkFetchTest, FailureAfterTheCountStillReportsTheCountFirst) {
  TPOP3TestServer server({Mail("one"), Mail("two")});
  server.Script("RETR 2", "");  // the server drops the connection
  SetUpStore({Account(server)});
  Fetch->RetrieveUplinkMail(Account(server));
  server.WaitForSessionEnd();
  // The STAT count is logged before RETR 2 fails, so both lines appear in that order.
  EXPECT_EQ(Retrieval(), (std::vector<std::string>{"Retrieved 2 for ann@example.org",
                                                   "Connection Closed Gracefully.(ann@example.org)"}));
  EXPECT_EQ(Inbound().size(), 1u);
  EXPECT_EQ(server.Mailbox().size(), 2u);  // DELE 1 was never committed by a QUIT
}

TEST_F(UplinkFetchTest, DebugModeLogsTheSessionAndAnEmptyMailbox) {
  TPOP3TestServer server;
  SetUpStore({Account(server)}, /*debug=*/true);
  Fetch->RetrieveUplinkMail(Account(server));
  server.WaitForSessionEnd();
  // Debug mode opens the account's block with an empty line and traces the connect, the message
  // count and the disconnect. An empty mailbox still ends the session with QUIT.
  EXPECT_EQ(Retrieval(), (std::vector<std::string>{"", "Retrieving uplink mail for ann@example.org", "Connected.",
                                                   "Num Msgs: 0", "Disconnecting.", "Disconnected."}));
  EXPECT_EQ(server.Commands().back(), "QUIT");
}

TEST_F(UplinkFetchTest, UnreachableHostIsLoggedWithTheAddress) {
  int port;
  {
    TPOP3TestServer closed;  // a port nobody listens on once it is gone
    port = closed.Port();
  }
  SetUpStore({{kAnn, "127.0.0.1", port, "ann", "pw"}});
  Fetch->RetrieveAllUplinkMail();
  std::vector<std::string> log = Retrieval();
  ASSERT_EQ(log.size(), 1u);
  // A refused connection is logged as the socket error's text followed by the address.
  EXPECT_EQ(log[0], SocketErrorText(ECONNREFUSED) + "(ann@example.org)");
}

}  // namespace
}  // namespace mailwick
