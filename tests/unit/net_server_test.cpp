#include "net/tcp_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace mailwick {
namespace {

using namespace std::chrono_literals;

// Counts an event and lets the test wait for it.
class TEventCount {
 public:
  // Count changes under the lock, so WaitFor's predicate cannot miss an Add between its check and
  // its sleep.
  void Add() {
    std::lock_guard lock(Lock);
    ++Count;
    Changed.notify_all();
  }
  // Returns false if count is not reached within limit, so a test fails instead of hanging;
  // reaching or passing count both succeed.
  bool WaitFor(int count, std::chrono::milliseconds limit = 3000ms) {
    std::unique_lock lock(Lock);
    return Changed.wait_for(lock, limit, [&] { return Count >= count; });
  }
  int Value() {
    std::lock_guard lock(Lock);
    return Count;
  }

 private:
  std::mutex Lock;
  std::condition_variable Changed;
  int Count = 0;
};

struct NetServerTest : ::testing::Test {
  // Bindings must be set before SetActive; afterwards BoundBindings holds the port the system
  // picked for port 0.
  void Start() {
    Server.Bindings = {{"127.0.0.1", 0}};
    Server.SetActive(true);
    Port = Server.BoundBindings().at(0).Port;
  }
  std::unique_ptr<TTCPConnection> Client() {
    auto client = std::make_unique<TTCPConnection>();
    client->Connect("127.0.0.1", Port, 2000);
    client->ReadTimeout = 3000;  // a broken server fails the test instead of hanging it
    return client;
  }
  static std::string FailureOf(const std::function<void()>& action) {
    try {
      action();
    } catch (const std::exception& error) {
      return error.what();
    }
    return "no failure";
  }

  TEventCount Disconnects;
  std::mutex FailuresLock;
  std::vector<std::string> Failures;
  int Port = 0;
  TTCPServer Server;  // last: its threads end before the counters go
};

TEST_F(NetServerTest, CommandLinesReachTheFirstMatchingHandler) {
  // The reply shows the matched command name, the raw text after it in brackets, and each parsed
  // parameter after "|".
  auto echo = [](TCommand& command) {
    std::string params;
    for (const std::string& param : command.Params) params += "|" + param;
    command.Reply.SetReply(250, command.CommandHandler.Command + "[" + command.UnparsedParams + "]" + params);
  };
  Server.AddCommand("NOOP", echo);
  // A disabled handler is skipped, so "NO x" gets the unknown-command reply; "NOOP" does not match
  // it either.
  Server.AddCommand("NO", echo).Enabled = false;
  TCommandHandler& any = Server.AddCommand("GET", echo);
  // With no delimiter, "GET" matches as a bare prefix, so "GETX /a" passes "X /a" as the unparsed
  // text.
  any.CmdDelimiter = '\0';
  TCommandHandler& list = Server.AddCommand("LIST", [](TCommand& command) { command.Response = {"1 10", "."}; });
  // Response lines follow the ReplyNormal line, dot-stuffed and closed with ".", as the LIST row
  // shows with "." sent as "..".
  list.ReplyNormal.SetReply(0, "+OK");
  TCommandHandler& own = Server.AddCommand("OWN", [](TCommand& command) {
    command.Connection().WriteLn("+OK mine");
    // PerformReply false suppresses ReplyNormal, so only the handler's own line reaches the
    // client.
    command.PerformReply = false;
  });
  own.ReplyNormal.SetReply(250, "never");
  Server.AddCommand("QUIT").Disconnect = true;
  Server.ReplyUnknownCommand.SetReply(500, "Syntax Error");
  Start();

  // Names match regardless of case, and a name followed by more letters ("NOOPX") does not match.
  // UnparsedParams drops only the first separator, keeping " word" with its space, while Params
  // splits on runs of spaces and drops empty pieces.
  struct Case {
    const char* line;
    std::vector<std::string> reply;
  } cases[] = {
      {"NOOP", {"250 NOOP[]"}},
      {"noop", {"250 NOOP[]"}},
      {"NOOPX", {"500 Syntax Error"}},
      {"NOOP  word", {"250 NOOP[ word]|word"}},
      {"NOOP a  b ", {"250 NOOP[a  b ]|a|b"}},
      {"NO x", {"500 Syntax Error"}},
      {"GETX /a", {"250 GET[X /a]|X|/a"}},
      {"LIST", {"+OK", "1 10", "..", "."}},
      {"OWN", {"+OK mine"}},
  };
  auto client = Client();
  for (const Case& c : cases) {
    client->WriteLn("");  // an empty line is answered by nothing
    client->WriteLn(c.line);
    for (const std::string& expected : c.reply) EXPECT_EQ(client->ReadLn(), expected) << c.line;
  }
  client->WriteLn("QUIT");
  EXPECT_EQ(FailureOf([&] { client->ReadLn(); }), kConnectionClosedGracefully);
}

TEST_F(NetServerTest, GreetingComesFirstEvenWhenOnConnectCloses) {
  Server.SetGreeting(TRFCReply(220, "welcome"));
  // OnConnect runs after the greeting is sent, so the client sees "220 welcome" before the denial
  // and the close.
  Server.OnConnect = [](TPeerThread& peer) {
    peer.Connection().WriteLn("Access denied");
    peer.Connection().Disconnect();
  };
  Server.OnDisconnect = [this](TPeerThread&) { Disconnects.Add(); };
  Start();
  auto client = Client();
  EXPECT_EQ(client->ReadLn(), "220 welcome");
  EXPECT_EQ(client->ReadLn(), "Access denied");
  EXPECT_EQ(FailureOf([&] { client->ReadLn(); }), kConnectionClosedGracefully);
  EXPECT_TRUE(Disconnects.WaitFor(1));
}

TEST_F(NetServerTest, StoppingClosesIdleConnectionsAtOnce) {
  Server.SetGreeting(TRFCReply(220));
  Server.OnDisconnect = [this](TPeerThread&) { Disconnects.Add(); };
  Start();
  auto first = Client();
  auto second = Client();
  EXPECT_EQ(first->ReadLn(), "220");
  EXPECT_EQ(second->ReadLn(), "220");

  auto start = std::chrono::steady_clock::now();
  Server.SetActive(false);
  // Stopping closes idle peers at once instead of waiting them out, and OnDisconnect has run for
  // both before SetActive returns.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  EXPECT_FALSE(Server.Active());
  EXPECT_EQ(Disconnects.Value(), 2);
  EXPECT_EQ(Server.PeerCount(), 0u);
  EXPECT_EQ(FailureOf([&] { first->ReadLn(); }), kConnectionClosedGracefully);
  EXPECT_NE(FailureOf([&] { Client(); }), "no failure");  // nobody listens any more
}

TEST_F(NetServerTest, HandlerFailureEndsOnlyItsConnection) {
  Server.AddCommand("FAIL", [](TCommand&) { throw std::runtime_error("broken handler"); });
  // With ReplyExceptionCode set, the exception text becomes the reply and the connection stays
  // open; CR and LF become spaces, hence the two spaces in "soft  failure".
  Server.AddCommand("SOFT", [](TCommand&) { throw std::runtime_error("soft\r\nfailure"); }).ReplyExceptionCode = 451;
  Server.AddCommand("NOOP").ReplyNormal.SetReply(250, "Ok");
  Server.OnPeerFailure = [&](TPeerThread&, const std::exception& failure) {
    std::lock_guard lock(FailuresLock);
    Failures.push_back(failure.what());
  };
  Server.OnDisconnect = [this](TPeerThread&) { Disconnects.Add(); };
  Start();
  auto failing = Client();
  auto bystander = Client();
  failing->WriteLn("SOFT");
  EXPECT_EQ(failing->ReadLn(), "451 soft  failure");
  failing->WriteLn("FAIL");
  // Without a code, the exception closes the connection and reaches OnPeerFailure; the SOFT
  // failure is not recorded there.
  EXPECT_EQ(FailureOf([&] { failing->ReadLn(); }), kConnectionClosedGracefully);
  EXPECT_TRUE(Disconnects.WaitFor(1));
  {
    std::lock_guard lock(FailuresLock);
    EXPECT_EQ(Failures, std::vector<std::string>{"broken handler"});
  }
  // The other connection and a new one still get normal replies.
  bystander->WriteLn("NOOP");
  EXPECT_EQ(bystander->ReadLn(), "250 Ok");
  auto newcomer = Client();
  newcomer->WriteLn("NOOP");
  EXPECT_EQ(newcomer->ReadLn(), "250 Ok");
}

TEST_F(NetServerTest, ConnectionsBeyondTheLimitAreRefusedWithTheReply) {
  Server.MaxConnections = 1;
  Server.MaxConnectionReply.SetReply(421, "Too many connections");
  Server.SetGreeting(TRFCReply(220, "ready"));
  Server.AddCommand("QUIT").Disconnect = true;
  Server.OnDisconnect = [this](TPeerThread&) { Disconnects.Add(); };
  Start();
  auto taken = Client();
  EXPECT_EQ(taken->ReadLn(), "220 ready");
  auto refused = Client();
  // Over MaxConnections of 1, the second client gets MaxConnectionReply and is then closed.
  EXPECT_EQ(refused->ReadLn(), "421 Too many connections");
  EXPECT_EQ(FailureOf([&] { refused->ReadLn(); }), kConnectionClosedGracefully);
  taken->WriteLn("QUIT");
  EXPECT_TRUE(Disconnects.WaitFor(1));
  // The live list drops the thread right after OnDisconnect.
  for (int i = 0; i < 100 && Server.PeerCount() > 0; ++i) std::this_thread::sleep_for(5ms);
  // With the first connection gone, a new client is accepted again.
  EXPECT_EQ(Client()->ReadLn(), "220 ready");
}

TEST_F(NetServerTest, IdleConnectionIsClosedAfterTheIdleTimeout) {
  Server.IdleTimeout = 100;
  Server.SetGreeting(TRFCReply(220));
  Server.OnDisconnect = [this](TPeerThread&) { Disconnects.Add(); };
  Start();
  auto client = Client();
  EXPECT_EQ(client->ReadLn(), "220");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(FailureOf([&] { client->ReadLn(); }), kConnectionClosedGracefully);
  // 100 ms without input closes the connection; the 80 ms bound leaves room for timer slack.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 80ms);
  EXPECT_TRUE(Disconnects.WaitFor(1));
}

// A per-connection record, as the protocol servers keep one.
struct TCountingThread : TPeerThread {
  // UsePeerThreadClass has the server create one TCountingThread per connection, so each
  // connection counts from zero.
  int Commands = 0;
};

TEST_F(NetServerTest, EachConnectionHasItsOwnRecordAndPeerAddress) {
  Server.UsePeerThreadClass<TCountingThread>();
  Server.AddCommand("COUNT", [](TCommand& command) {
    // ThreadAs returns this connection's record, so the first client sees 1 then 2 and the second
    // sees 1.
    int count = ++command.ThreadAs<TCountingThread>().Commands;
    command.Reply.SetReply(250, std::to_string(count) + " " + command.Connection().PeerIP());
  });
  Start();
  auto one = Client();
  auto two = Client();
  one->WriteLn("COUNT");
  one->WriteLn("COUNT");
  two->WriteLn("COUNT");
  EXPECT_EQ(one->ReadLn(), "250 1 127.0.0.1");
  EXPECT_EQ(one->ReadLn(), "250 2 127.0.0.1");
  EXPECT_EQ(two->ReadLn(), "250 1 127.0.0.1");
}

TEST_F(NetServerTest, WithoutHandlersEveryConnectionGoesToOnExecute) {
  Server.CommandHandlersEnabled = false;
  Server.OnExecute = [](TPeerThread& peer) {
    std::string request = peer.Connection().ReadLn();
    peer.Connection().Write("echo " + request);
    peer.Connection().Disconnect();
  };
  Server.DefaultPort = 0;  // no bindings: every IPv4 address
  Server.SetActive(true);
  ASSERT_EQ(Server.BoundBindings().size(), 1u);
  // With no bindings, DefaultPort gives one wildcard IPv4 binding.
  EXPECT_EQ(Server.BoundBindings()[0].IP, "0.0.0.0");
  Port = Server.BoundBindings()[0].Port;
  auto client = Client();
  client->WriteLn("GET / HTTP/1.0");
  EXPECT_EQ(client->ReadToEnd(), "echo GET / HTTP/1.0");
}

TEST_F(NetServerTest, BindingFailureNamesTheAddressAndLeavesTheServerInactive) {
  Start();
  TTCPServer second;
  // The second binding reuses the fixture server's port, so activation fails as a whole. The text
  // names that address and port with the EADDRINUSE message, and no binding stays open.
  second.Bindings = {{"127.0.0.2", 0}, {"127.0.0.1", Port}};
  std::string failure = FailureOf([&] { second.SetActive(true); });
  EXPECT_NE(failure.find("127.0.0.1:" + std::to_string(Port)), std::string::npos) << failure;
  EXPECT_NE(failure.find(SocketErrorText(EADDRINUSE)), std::string::npos) << failure;
  EXPECT_FALSE(second.Active());
  EXPECT_TRUE(second.BoundBindings().empty());
}

TEST_F(NetServerTest, StopGivesUpOnAThreadThatDoesNotEnd) {
  // The released thread runs on after this test body ends (until the
  // fixture's server is destroyed), so the gate it waits on is shared.
  struct TGate {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Open = false;
  };
  auto gate = std::make_shared<TGate>();
  TEventCount entered;
  // TerminateWaitTime limits how long SetActive(false) waits for peer threads. The handler stays
  // blocked, so the stop throws kTerminateThreadTimeout but the server still reports itself
  // inactive.
  Server.TerminateWaitTime = 250;
  Server.AddCommand("BUSY", [gate, &entered](TCommand&) {
    entered.Add();
    std::unique_lock lock(gate->Lock);
    gate->Changed.wait(lock, [&] { return gate->Open; });
  });
  Start();
  auto client = Client();
  client->WriteLn("BUSY");
  // ASSERT ensures the stop is tried only after the handler is known to be running.
  ASSERT_TRUE(entered.WaitFor(1));
  EXPECT_EQ(FailureOf([&] { Server.SetActive(false); }), kTerminateThreadTimeout);
  EXPECT_FALSE(Server.Active());
  {
    std::lock_guard lock(gate->Lock);
    gate->Open = true;
  }
  gate->Changed.notify_all();
  // The server's destructor still waits for the released thread.
}

}  // namespace
}  // namespace mailwick
