// POP3 conversations over loopback against the server with a stub mailbox:
// the stub answers "+OK <event> <arguments>", so each test sees which event
// ran with which numbers, and that every command got exactly one reply.
#include "pop3/pop3_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace mailwick {
namespace {

// Every mailbox event is a stub. CheckUser accepts only bob with pw, and each handler writes
// "+OK", its command name and the numbers it was given, so a reply shows which event ran with
// which arguments.
struct Pop3ServerTest : ::testing::Test {
  Pop3ServerTest() {
    Pop3.CheckUser = [](TPOP3ServerThread& thread) {
      if (thread.Username == "bob" && thread.Password == "pw") thread.Authenticated = true;
    };
    Pop3.OnSTAT = [](TCommand& command) { command.Connection().WriteLn("+OK STAT"); };
    // Builds one handler per command name; each captures its name and echoes the number the server
    // parsed, which is -1 where there was none.
    auto numbered = [](const char* name) {
      return [name](TCommand& command, int64_t number) {
        command.Connection().WriteLn(std::string("+OK ") + name + " " + std::to_string(number));
      };
    };
    Pop3.OnLIST = numbered("LIST");
    Pop3.OnRETR = numbered("RETR");
    Pop3.OnDELE = numbered("DELE");
    Pop3.OnTOP = [](TCommand& command, int64_t number, int64_t lines) {
      command.Connection().WriteLn("+OK TOP " + std::to_string(number) + " " + std::to_string(lines));
    };
    // QUIT writes nothing here because the server sends the closing line itself; the counter shows
    // whether the event ran.
    Pop3.OnQUIT = [this](TCommand&) { ++Quits; };
  }

  void Start() {
    // Port 0 picks a free loopback port, which Client reads back from BoundBindings.
    Pop3.CommandServer().Bindings = {{"127.0.0.1", 0}};
    Pop3.SetListening(true);
  }
  std::unique_ptr<TTCPConnection> Client(const std::string& greeting = kPOP3InitialGreeting) {
    auto client = std::make_unique<TTCPConnection>();
    client->Connect("127.0.0.1", Pop3.CommandServer().BoundBindings().at(0).Port, 2000);
    client->ReadTimeout = 3000;  // a missing reply fails the test instead of hanging it
    EXPECT_EQ(client->ReadLn(), greeting);
    return client;
  }
  // Returns a client already past USER bob and PASS pw, with each reply checked.
  std::unique_ptr<TTCPConnection> LoggedIn() {
    auto client = Client();
    EXPECT_EQ(Say(*client, "USER bob"), kPOP3PasswordRequired);
    EXPECT_EQ(Say(*client, "PASS pw"), kPOP3LoginOK);
    return client;
  }
  static std::string Say(TTCPConnection& client, const std::string& line) {
    client.WriteLn(line);
    return client.ReadLn();
  }
  // The table's replies, each followed by NOOP so a second or missing reply
  // shows as a shifted one.
  static void Converse(TTCPConnection& client, const std::vector<std::pair<std::string, std::string>>& cases) {
    for (const auto& [line, reply] : cases) {
      EXPECT_EQ(Say(client, line), reply) << line;
      EXPECT_EQ(Say(client, "NOOP"), kPOP3NOOP) << "after " << line;
    }
  }
  // Returns true only when reading throws the graceful-close error; reading a line or any other
  // connection error gives false.
  static bool ClosedByServer(TTCPConnection& client) {
    try {
      client.ReadLn();
    } catch (const TConnectionError& error) {
      return std::string(error.what()) == kConnectionClosedGracefully;
    }
    return false;
  }

  std::atomic<int> Quits{0};
  TPOP3Server Pop3;  // last: its threads end before the test's counters go
};

TEST_F(Pop3ServerTest, BeforeLoginOnlyUserPassNoopQuitAndApopWork) {
  Start();
  auto client = Client();
  client->WriteLn("");  // an empty line is answered by nothing
  // Before a login, mailbox commands get kPOP3PleaseLoginFirst whatever their arguments, and APOP
  // is not handled. Unknown words, NOOPX included, get the unknown-command line, and command words
  // match ignoring case.
  Converse(*client, {
                        {"STAT", kPOP3PleaseLoginFirst},
                        {"LIST", kPOP3PleaseLoginFirst},
                        {"RETR 1", kPOP3PleaseLoginFirst},
                        {"DELE x", kPOP3PleaseLoginFirst},
                        {"TOP 1", kPOP3PleaseLoginFirst},
                        {"UIDL", kPOP3PleaseLoginFirst},
                        {"RSET", kPOP3PleaseLoginFirst},
                        {"APOP bob 0123", "-ERR Command Not Handled: APOP"},
                        {"XTND", kPOP3UnknownCommand},
                        {"NOOPX", kPOP3UnknownCommand},
                        {"noop", kPOP3NOOP},
                        {"PASS pw", kPOP3LoginFailed},  // no USER yet: an empty user name
                        {"USER bob", kPOP3PasswordRequired},
                        {"PASS wrong", kPOP3LoginFailed},
                        {"STAT", kPOP3PleaseLoginFirst},
                    });
  EXPECT_EQ(Say(*client, "QUIT"), kPOP3Closing);
  EXPECT_TRUE(ClosedByServer(*client));
  EXPECT_EQ(Quits.load(), 0);  // nothing is carried out without a login
}

TEST_F(Pop3ServerTest, LowerCaseLoginAndTheCommandsAfterIt) {
  Start();
  auto client = Client();
  EXPECT_EQ(Say(*client, "user bob"), kPOP3PasswordRequired);
  EXPECT_EQ(Say(*client, "pass pw extra"), kPOP3LoginOK);  // only the first word is the password
  // After the login, LIST and RETR pass -1 for a missing, extra or non-decimal argument and let
  // the handler answer, while DELE refuses these itself. TOP needs two valid numbers, and extra
  // spaces around a number are accepted.
  Converse(*client, {
                        {"STAT", "+OK STAT"},
                        {"LIST", "+OK LIST -1"},
                        {"LIST 3", "+OK LIST 3"},
                        {"list  7 ", "+OK LIST 7"},
                        {"LIST 1 2", "+OK LIST -1"},
                        {"LIST x", "+OK LIST -1"},
                        {"RETR 0x10", "+OK RETR -1"},
                        {"RETR 2", "+OK RETR 2"},
                        {"DELE 3", "+OK DELE 3"},
                        {"DELE", kPOP3InvalidMessageNumber},
                        {"DELE x", kPOP3InvalidMessageNumber},
                        {"DELE 3 4", kPOP3InvalidMessageNumber},
                        {"TOP 2 5", "+OK TOP 2 5"},
                        {"TOP 2 0", "+OK TOP 2 0"},
                        {"TOP 2", kPOP3InvalidSyntax},
                        {"TOP", kPOP3InvalidSyntax},
                        {"TOP 2 x", kPOP3InvalidSyntax},
                        {"TOP x 2", kPOP3InvalidSyntax},
                        {"UIDL", "-ERR Command Not Handled: UIDL"},
                        {"UIDL 1", "-ERR Command Not Handled: UIDL"},
                        {"RSET", "-ERR Command Not Handled: RSET"},
                        {"APOP bob 0123", kPOP3WrongState},
                        {"PASS wrong", kPOP3LoginOK},  // a login is never taken back here
                        {"HELP", kPOP3UnknownCommand},
                    });
  EXPECT_EQ(Say(*client, "quit"), kPOP3Closing);
  EXPECT_TRUE(ClosedByServer(*client));
  EXPECT_EQ(Quits.load(), 1);
}

// With no handlers bound, each mailbox command answers "Command Not Handled" with its name.
// CheckUser here accepts any login, even PASS without USER.
TEST_F(Pop3ServerTest, UnboundEventsAnswerNotHandled) {
  TPOP3Server bare;
  bare.CheckUser = [](TPOP3ServerThread& thread) { thread.Authenticated = true; };
  bare.CommandServer().Bindings = {{"127.0.0.1", 0}};
  bare.SetListening(true);
  TTCPConnection client;
  client.Connect("127.0.0.1", bare.CommandServer().BoundBindings().at(0).Port, 2000);
  client.ReadTimeout = 3000;
  EXPECT_EQ(client.ReadLn(), kPOP3InitialGreeting);
  EXPECT_EQ(Say(client, "PASS any"), kPOP3LoginOK);
  Converse(client, {
                       {"STAT", "-ERR Command Not Handled: STAT"},
                       {"LIST", "-ERR Command Not Handled: LIST"},
                       {"RETR 1", "-ERR Command Not Handled: RETR"},
                       {"DELE 1", "-ERR Command Not Handled: DELE"},
                       {"TOP 1 1", "-ERR Command Not Handled: TOP"},
                   });
  EXPECT_EQ(Say(client, "QUIT"), kPOP3Closing);
}

// A new greeting text applies to the connections made after it is set.
TEST_F(Pop3ServerTest, GreetingFollowsTheAppliedDomain) {
  Start();
  EXPECT_TRUE(Pop3.Listening());
  Client();
  Pop3.SetGreetingText("+OK example.org");
  Client("+OK example.org");
  Pop3.SetListening(false);
  EXPECT_FALSE(Pop3.Listening());
}

// OnStarted fires on each change from not listening to listening, not on a repeated
// SetListening(true).
TEST_F(Pop3ServerTest, StartedEventComesOnlyWhenListeningBegins) {
  int starts = 0;
  Pop3.OnStarted = [&] { ++starts; };
  Start();
  Pop3.SetListening(true);  // a settings save while it listens
  EXPECT_EQ(starts, 1);
  Pop3.SetListening(false);
  EXPECT_EQ(starts, 1);
  Pop3.SetListening(true);
  EXPECT_EQ(starts, 2);
}

// An exception from a handler closes that client's connection with no reply, and other connections
// keep working.
TEST_F(Pop3ServerTest, FailingMailboxEndsTheConnectionWithoutAReply) {
  Pop3.OnRETR = [](TCommand&, int64_t) { throw std::runtime_error("message file vanished"); };
  Start();
  auto client = LoggedIn();
  client->WriteLn("RETR 1");
  EXPECT_TRUE(ClosedByServer(*client));
  auto other = LoggedIn();  // the server goes on
  EXPECT_EQ(Say(*other, "STAT"), "+OK STAT");
}

// The defaults are kMaxConnectionsPerServer and a 600000 ms idle timeout, which is ten minutes.
// With the limit set to 1, the second client is greeted with kPOP3TooManyConnections and closed,
// while the first still answers.
TEST_F(Pop3ServerTest, ConnectionsBeyondTheLimitGetTooManyConnections) {
  EXPECT_EQ(Pop3.CommandServer().MaxConnections, kMaxConnectionsPerServer);
  EXPECT_EQ(Pop3.CommandServer().IdleTimeout, 10 * 60 * 1000);
  Pop3.CommandServer().MaxConnections = 1;
  Start();
  auto taken = Client();
  auto refused = Client(kPOP3TooManyConnections);
  EXPECT_TRUE(ClosedByServer(*refused));
  EXPECT_EQ(Say(*taken, "NOOP"), kPOP3NOOP);
}

// Only an optional sign followed by decimal digits counts, leading zeros included. Spaces, hex,
// other characters and too large a value such as 99999999999 give nullopt.
TEST(Pop3NumberTest, OnlyDecimalNumbersCount) {
  EXPECT_EQ(ParsePOP3Number("7"), 7);
  EXPECT_EQ(ParsePOP3Number("007"), 7);
  EXPECT_EQ(ParsePOP3Number("+7"), 7);
  EXPECT_EQ(ParsePOP3Number("-1"), -1);
  for (const char* text : {"", "+", "-", "x", "7x", "0x10", "$10", "1 2", " 7", "+-7", "99999999999"})
    EXPECT_EQ(ParsePOP3Number(text), std::nullopt) << text;
}

}  // namespace
}  // namespace mailwick
