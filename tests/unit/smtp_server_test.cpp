// SMTP conversations over loopback against the real server, with a stub
// policy: "refused" in an address refuses it, "custom" gives a refusal text.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>

#include "smtp/smtp_server.h"

namespace mailwick {
namespace {

// A copy of what one OnReceiveMessageParsed call saw, taken under Lock while the server thread
// holds the message.
struct TReceived {
  TMessage Message;
  TEMailAddressList RCPTList;
  std::string PeerIP;
  std::string From;
};

// The handlers run on the server's threads, so every field they share with the test is touched
// only under Lock.
class SmtpServerTest : public ::testing::Test {
 protected:
  SmtpServerTest() {
    // Port 0 lets the system pick a free port; Start reads the bound one back.
    Server.Bindings = {{"127.0.0.1", 0}};
    Server.OnClientConnect = [this](TSMTPSession& session, std::string& refusal) {
      std::lock_guard lock(Lock);
      if (DenyClients) refusal = "Access denied";
      Events.push_back("connect " + session.PeerIP);
    };
    Server.OnCommandMAIL = [this](TSMTPSession& session, const std::string& address, bool& accept) {
      // Any address containing "refused" is refused. From is set only on acceptance, so a refused
      // MAIL leaves the previous sender in place.
      accept = address.find("refused") == std::string::npos;
      if (accept) session.From = address;
      std::lock_guard lock(Lock);
      Events.push_back("mail " + address);
    };
    Server.OnCommandRCPT = [this](TSMTPSession&, const std::string& address, bool& accept, bool&,
                                  std::string& customError) {
      // A "custom" address gets only the error text, and accept is left as the server passed it.
      if (address.find("custom") != std::string::npos)
        customError = "Account " + address + " not known at this domain";
      else
        accept = address.find("refused") == std::string::npos;
      std::lock_guard lock(Lock);
      Events.push_back("rcpt " + address);
    };
    Server.OnReceiveMessageParsed = [this](TSMTPSession& session, TMessage& message, const TEMailAddressList& rcpt,
                                           std::string& customError) {
      std::lock_guard lock(Lock);
      // Read per message, so a refusal set between two DATA commands applies to the next one.
      customError = DataRefusal;
      // The message is recorded even when it is refused.
      Received.push_back({message, rcpt, session.PeerIP, session.From});
    };
    Server.OnClientDisconnect = [this](TSMTPSession&) {
      std::lock_guard lock(Lock);
      Events.push_back("disconnect");
    };
  }

  void Start() {
    Server.SetActive(true);
    // at(0) throws if nothing was bound, which fails the test rather than connecting to port 0.
    Port = Server.BoundBindings().at(0).Port;
  }
  // Pass false when a test must read the first line itself, such as a custom greeting or a 421.
  std::unique_ptr<TTCPConnection> Client(bool readGreeting = true) {
    auto client = std::make_unique<TTCPConnection>();
    client->Connect("127.0.0.1", Port, 2000);
    client->ReadTimeout = 3000;  // a broken server fails the test instead of hanging it
    if (readGreeting) {
      EXPECT_EQ(client->ReadLn(), "220 Welcome to the Tarvik's SMTP Server");
    }
    return client;
  }
  // Reads exactly one reply line per command sent.
  static std::string Say(TTCPConnection& client, const std::string& line) {
    client.WriteLn(line);
    return client.ReadLn();
  }
  void SetDataRefusal(const std::string& text) {
    std::lock_guard lock(Lock);
    DataRefusal = text;
  }
  void SetDenyClients(bool deny) {
    std::lock_guard lock(Lock);
    DenyClients = deny;
  }
  std::vector<std::string> EventsSoFar() {
    std::lock_guard lock(Lock);
    return Events;
  }
  // The server's thread records its events after the client has its reply.
  void WaitForEvent(const std::string& event) {
    // Up to 300 polls 10 ms apart, about three seconds, before reporting a failure.
    for (int round = 0; round < 300; ++round) {
      for (const std::string& seen : EventsSoFar())
        if (seen == event) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no event " << event;
  }

  // Guards Events, Received, DenyClients and DataRefusal.
  std::mutex Lock;
  std::vector<std::string> Events;
  std::vector<TReceived> Received;
  bool DenyClients = false;
  std::string DataRefusal;
  int Port = 0;
  TSMTPServer Server;  // last: its threads end before what they use
};

// Steps run in order on one connection, so each reply depends on the state left by the lines
// before it.
TEST_F(SmtpServerTest, CommandRepliesAndSequence) {
  Start();
  auto client = Client();
  struct TStep {
    const char* Line;
    const char* Reply;
  };
  const TStep steps[] = {
      {"MAIL FROM:<s@remote.net>", "501 Polite people say HELO"},
      {"RCPT TO:<a@example.org>", "503 "},
      {"DATA", "503 "},
      {"EHLO client.example", "500 Command Not Recognised"},
      {"HELO", "501 Syntax Error in parameters or arguments"},
      {"HELO client.example", "250 Hello client.example"},
      {"HELO client.example", "503 "},
      {"AUTH LOGIN", "500 Syntax Error - Command not understood: LOGIN"},
      {"HELP", "500 Syntax Error - Command not understood: "},
      {"vrfy bob", "500 Syntax Error - Command not understood: bob"},
      {"HELOX", "500 Syntax Error"},
      {"noop", "250 Ok"},
      {"MAIL <s@remote.net>", "501 Parameter error! Example: mail from:<user@example.com>"},
      {"RCPT TO:<a@example.org>", "503 "},
      {"mail from: <s@remote.net>", "250 s@remote.net Address Okay"},
      {"MAIL FROM:Sam Sender <s@remote.net>", "250 Sam Sender <s@remote.net> Address Okay"},
      {"RCPT a@example.org", "501 Command parameter error! Example: rcpt to:<user@example.com>"},
      {"RCPT TO:<refused@example.org>", "500 refused@example.org Address Error"},
      {"rcpt to: <custom@example.org>", "550 Account custom@example.org not known at this domain"},
      {"DATA", "503 "},  // every recipient refused
      {"MAIL FROM:<refused@remote.net>", "500 refused@remote.net Address Error"},
      {"RCPT TO:<a@example.org>", "503 "},  // a refused MAIL leaves no transaction
      {"MAIL FROM:<s@remote.net>", "250 s@remote.net Address Okay"},
      {"RCPT TO:<a@example.org>", "250 a@example.org Address Okay"},
      {"RSET", "250 Ok"},
      {"RCPT TO:<a@example.org>", "503 "},
      {"MAIL FROM:<s@remote.net>", "250 s@remote.net Address Okay"},  // RSET kept HELO
      {"HELO again", "503 "},
  };
  // Among other things, the replies show that commands match without regard to case. Unknown verbs
  // echo their argument. MAIL without FROM: is refused. A display name is kept in the reply. RSET
  // drops the transaction but keeps HELO.
  for (const TStep& step : steps) EXPECT_EQ(Say(*client, step.Line), step.Reply) << step.Line;
  client->WriteLn("");  // no reply at all: the next line answers the NOOP
  EXPECT_EQ(Say(*client, "NOOP"), "250 Ok");
  EXPECT_EQ(Say(*client, "QUIT"), "221 Signing Off");
  // The server closes after 221, so a further read fails.
  EXPECT_THROW(client->ReadLn(), TConnectionError);
  // The disconnect event is recorded only after the close, so it is awaited.
  WaitForEvent("disconnect");

  const std::vector<std::string> events = EventsSoFar();
  EXPECT_EQ(events.front(), "connect 127.0.0.1");
  // The handlers get bare addresses, the display names taken off.
  EXPECT_EQ(std::count(events.begin(), events.end(), "mail s@remote.net"), 4);
  EXPECT_EQ(std::count(events.begin(), events.end(), "rcpt custom@example.org"), 1);
}

TEST_F(SmtpServerTest, DataReadsTheMessageStampsItAndCompletesBcc) {
  Start();
  // Set after Start, yet it still applies to the connection opened next.
  Server.SetGreetingText("example.org");
  auto client = Client(false);
  EXPECT_EQ(client->ReadLn(), "220 example.org");
  Say(*client, "HELO client");
  Say(*client, "MAIL FROM:<s@remote.net>");
  for (const char* to : {"a@example.org", "b@example.org", "c@example.org"})
    EXPECT_EQ(Say(*client, std::string("RCPT TO:<") + to + ">"), std::string("250 ") + to + " Address Okay");
  EXPECT_EQ(Say(*client, "DATA"), "354 Start mail input; end with <CRLF>.<CRLF>");
  client->Write("From: Sam <s@remote.net>\r\n"
                "To: A <a@example.org>\r\n"
                "x-server: their server\r\n"
                "Cc: c@example.org\r\n"
                "\r\n"
                "..leading dot\r\n"
                "body\r\n"
                ".\r\n");
  EXPECT_EQ(client->ReadLn(), "250 Ok");

  // A refused message keeps the transaction: the client may offer it again.
  SetDataRefusal("Cannot create file: No space left on device");
  // No transaction is open after the first message.
  EXPECT_EQ(Say(*client, "DATA"), "503 ");  // no: after 250 a new MAIL is needed first
  Say(*client, "MAIL FROM:<s@remote.net>");
  Say(*client, "RCPT TO:<a@example.org>");
  EXPECT_EQ(Say(*client, "DATA"), "354 Start mail input; end with <CRLF>.<CRLF>");
  client->Write("Subject: second\r\n\r\nx\r\n.\r\n");
  // DataRefusal yields 451 with its text, and the transaction survives: DATA is accepted again
  // without a new MAIL or RCPT.
  EXPECT_EQ(client->ReadLn(), "451 Cannot create file: No space left on device");
  SetDataRefusal("");
  EXPECT_EQ(Say(*client, "DATA"), "354 Start mail input; end with <CRLF>.<CRLF>");
  client->Write("Subject: second\r\n\r\nx\r\n.\r\n");
  EXPECT_EQ(client->ReadLn(), "250 Ok");
  EXPECT_EQ(Say(*client, "QUIT"), "221 Signing Off");
  WaitForEvent("disconnect");

  std::lock_guard lock(Lock);
  // Three messages: the first, the refused one, and its retry.
  ASSERT_EQ(Received.size(), 3u);
  const TMessage& first = Received[0].Message;
  // The client's x-server line is replaced in place by the server's own X-Server line. The order
  // of the other headers is kept.
  EXPECT_EQ(first.Headers.AsLines(),
            (std::vector<std::string>{"From: Sam <s@remote.net>", "To: A <a@example.org>",
                                      "X-Server: Tarvik's Mail Server", "Cc: c@example.org"}));
  // Body holds the lines with dot-stuffing undone; MessageText stuffs them again.
  EXPECT_EQ(first.Body, (std::vector<std::string>{".leading dot", "body"}));
  EXPECT_EQ(first.MessageText().find("\r\n..leading dot\r\n") != std::string::npos, true);
  ASSERT_EQ(first.BccList.Count(), 1u);
  EXPECT_EQ(first.BccList[0].Address, "b@example.org");
  EXPECT_EQ(Received[0].RCPTList.Count(), 3u);
  EXPECT_EQ(Received[0].From, "s@remote.net");
  // Without an X-Server line one is added after the last header line.
  EXPECT_EQ(Received[1].Message.Headers.AsLines(),
            (std::vector<std::string>{"Subject: second", "X-Server: Tarvik's Mail Server"}));
  // The second message names no header recipient, so its one envelope address is a Bcc.
  EXPECT_EQ(Received[1].Message.BccList.Count(), 1u);
}

TEST_F(SmtpServerTest, OversizedMessageIsRefusedAndTheConnectionGoesOn) {
  Server.MaxMessageSize = 1000;
  Start();
  auto client = Client();
  Say(*client, "HELO client");
  Say(*client, "MAIL FROM:<s@remote.net>");
  Say(*client, "RCPT TO:<a@example.org>");
  EXPECT_EQ(Say(*client, "DATA"), "354 Start mail input; end with <CRLF>.<CRLF>");
  std::string text = "Subject: big\r\n\r\n";
  // About 16 + 100 × 52 = 5216 bytes, well over the 1000 limit.
  for (int line = 0; line < 100; ++line) text += std::string(50, 'x') + "\r\n";
  client->Write(text + ".\r\n");
  // The whole text is read up to "." before the refusal, so the next line is read as a command.
  EXPECT_EQ(client->ReadLn(), "552 Message exceeds fixed maximum message size");
  EXPECT_EQ(Say(*client, "NOOP"), "250 Ok");
  // A message within the limit still gets through on the same connection.
  EXPECT_EQ(Say(*client, "DATA"), "354 Start mail input; end with <CRLF>.<CRLF>");
  client->Write("Subject: small\r\n\r\nx\r\n.\r\n");
  // The transaction survives the 552, so DATA works without a new MAIL or RCPT.
  EXPECT_EQ(client->ReadLn(), "250 Ok");
  std::lock_guard lock(Lock);
  // The oversized message never reached the handler.
  ASSERT_EQ(Received.size(), 1u);
  EXPECT_EQ(Received[0].Message.Headers.Value("Subject"), "small");
}

TEST_F(SmtpServerTest, RefusedClientsAndConnectionLimit) {
  SetDenyClients(true);
  Start();
  auto denied = Client();
  // Client() has already read the 220 greeting, so the refusal text arrives as its own line after
  // it.
  EXPECT_EQ(denied->ReadLn(), "Access denied");
  EXPECT_THROW(denied->ReadLn(), TConnectionError);
  WaitForEvent("disconnect");  // a refused client ends like any other

  SetDenyClients(false);
  Server.SetActive(false);
  // Changed while the server is inactive, then applied by the next Start.
  Server.MaxConnections = 1;
  Start();
  auto first = Client();
  auto second = Client(false);
  // The second connection is answered with 421 and gets no greeting.
  EXPECT_EQ(second->ReadLn(), "421 Too many connections");
  // The first connection is still served.
  EXPECT_EQ(Say(*first, "NOOP"), "250 Ok");
}

TEST_F(SmtpServerTest, ConnectionLostDuringDataStoresNothing) {
  Start();
  auto client = Client();
  Say(*client, "HELO client");
  Say(*client, "MAIL FROM:<s@remote.net>");
  Say(*client, "RCPT TO:<a@example.org>");
  Say(*client, "DATA");
  // The text stops partway through a line and never reaches the "." line.
  client->Write("Subject: cut\r\n\r\nhalf a messa");
  client->Disconnect();
  WaitForEvent("disconnect");
  std::lock_guard lock(Lock);
  // A DATA section cut off by the client never reaches OnReceiveMessageParsed.
  EXPECT_TRUE(Received.empty());
}

}  // namespace
}  // namespace mailwick
