/*
 * Drives the SMTP client against a scripted local server. The server records each command line and
 * each received message, and answers from per-command rules set by Answer and HoldRepliesUntil.
 * The fixture points the client at the server's port with a fixed HELO name. Conversation
 * disconnects, waits until the server has seen the connection end, and returns every command in
 * order, so tests compare whole exchanges down to QUIT. The second half repeats the failure cases
 * with a server that advertises pipelining, where several commands leave before their replies are
 * read.
 */
#include "smtp/smtp_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message/message.h"
#include "smtp_test_server.h"

namespace mailwick {
namespace {

using testing::TScriptedSMTPServer;
using Lines = std::vector<std::string>;

TMessage Outbound(const std::string& to, Lines body = {"Hello."}) {
  TMessage message;
  message.NoEncode = true;
  message.NoDecode = true;
  message.Headers.Add("From: Alice <alice@example.org>");
  message.Headers.Add("To: " + to);
  message.Headers.Add("Subject: test");
  message.From.SetText("Alice <alice@example.org>");
  message.Recipients.SetText(to);
  message.Body = std::move(body);
  return message;
}

struct TClientFixture : ::testing::Test {
  TScriptedSMTPServer Server;  // declared first: outlives the client
  TSMTP Client;

  void SetUp() override {
    Client.Host = "127.0.0.1";
    Client.Port = Server.Port();
    Client.HeloName = "example.org";
  }
  // The client's conversation as the server saw it, after the client is gone.
  Lines Conversation(int connections = 1) {
    // The QUIT at the end of each expected conversation is sent here, so this must come before the
    // wait; Commands is read only once the server has seen the connection close.
    Client.Disconnect();
    EXPECT_TRUE(Server.WaitForConnectionsEnded(connections));
    return Server.Commands();
  }
};

// Connect sends EHLO and takes the AUTH schemes the reply lists. Each Send starts with RSET, then
// gives MAIL FROM, one RCPT per To and CC address, DATA and the ending dot. Both sends share the
// single accepted connection.
TEST_F(TClientFixture, OneTransactionPerSendOverOneConnection) {
  Client.Connect(5000);
  EXPECT_EQ(Client.AuthSchemes(), (Lines{"LOGIN", "PLAIN"}));
  TMessage first = Outbound("Bob <bob@remote.test>, carol@remote.test");
  first.CCList.SetText("dave@remote.test");
  Client.Send(first);
  TMessage second = Outbound("erin@remote.test");
  Client.Send(second);

  EXPECT_EQ(Conversation(), (Lines{"EHLO example.org", "RSET", "MAIL FROM:<alice@example.org>",
                                   "RCPT TO:<bob@remote.test>", "RCPT TO:<carol@remote.test>",
                                   "RCPT TO:<dave@remote.test>", "DATA", ".", "RSET",
                                   "MAIL FROM:<alice@example.org>", "RCPT TO:<erin@remote.test>", "DATA", ".",
                                   "QUIT"}));
  EXPECT_EQ(Server.ConnectionsAccepted(), 1);
}

// A 500 reply to EHLO makes the client retry with HELO, after which no AUTH schemes are known.
TEST_F(TClientFixture, RefusedEhloFallsBackToHelo) {
  Server.Answer("EHLO", "500 5.5.1 Command unrecognized");
  Client.Connect(5000);
  TMessage message = Outbound("bob@remote.test");
  Client.Send(message);
  EXPECT_TRUE(Client.AuthSchemes().empty());
  EXPECT_EQ(Conversation(), (Lines{"EHLO example.org", "HELO example.org", "RSET", "MAIL FROM:<alice@example.org>",
                                   "RCPT TO:<bob@remote.test>", "DATA", ".", "QUIT"}));
}

// The 550 reply's lines are joined with a space, each without its code and separator, into the
// error text. Without pipelining nothing more is sent for the refused message. The connection
// stays open and the next Send starts again with RSET.
TEST_F(TClientFixture, RefusedRecipientFailsTheSendAndKeepsTheConnection) {
  Server.Answer("RCPT TO:<bad@", "550-5.1.1 <bad@remote.test>: Recipient address rejected\r\n550 5.1.1 User unknown");
  Client.Connect(5000);
  TMessage refused = Outbound("bad@remote.test");
  try {
    Client.Send(refused);
    ADD_FAILURE() << "the refused recipient was not reported";
  } catch (const TSMTPReplyError& error) {
    EXPECT_EQ(error.Code, 550);
    EXPECT_STREQ(error.what(), "5.1.1 <bad@remote.test>: Recipient address rejected 5.1.1 User unknown");
  }
  EXPECT_TRUE(Client.Connected());
  TMessage accepted = Outbound("bob@remote.test");
  Client.Send(accepted);

  EXPECT_EQ(Conversation(), (Lines{"EHLO example.org", "RSET", "MAIL FROM:<alice@example.org>",
                                   "RCPT TO:<bad@remote.test>", "RSET", "MAIL FROM:<alice@example.org>",
                                   "RCPT TO:<bob@remote.test>", "DATA", ".", "QUIT"}));
  EXPECT_EQ(Server.Messages().size(), 1u);
}

// A 421 reply makes the client close its side as well, and the server then sees the connection
// end.
TEST_F(TClientFixture, ServerClosingTheChannelEndsTheConnection) {
  Server.Answer("MAIL FROM", "421 4.3.2 Shutting down");
  Client.Connect(5000);
  TMessage message = Outbound("bob@remote.test");
  EXPECT_THROW(Client.Send(message), TSMTPReplyError);
  // The next message connects anew instead of failing on a dead channel.
  EXPECT_FALSE(Client.Connected());
  EXPECT_TRUE(Server.WaitForConnectionsEnded(1));
}

// A 554 greeting makes Connect send QUIT, close and throw with that code, so EHLO is never sent.
TEST(SMTPClientTest, RefusedGreetingQuitsAndCloses) {
  TScriptedSMTPServer server("554 5.3.2 No service here");
  TSMTP client;
  client.Host = "127.0.0.1";
  client.Port = server.Port();
  client.HeloName = "example.org";
  try {
    client.Connect(5000);
    ADD_FAILURE() << "the refused greeting was not reported";
  } catch (const TSMTPReplyError& error) {
    EXPECT_EQ(error.Code, 554);
    EXPECT_STREQ(error.what(), "5.3.2 No service here");
  }
  EXPECT_FALSE(client.Connected());
  ASSERT_TRUE(server.WaitForConnectionsEnded(1));
  EXPECT_EQ(server.Commands(), Lines{"QUIT"});
}

// Each body line that starts with a dot gets one more dot, the lone dot included. The blank line
// after the headers and the plain lines pass through as they are.
TEST_F(TClientFixture, MessageTextIsDotStuffedOnTheWire) {
  Client.Connect(5000);
  TMessage message = Outbound("bob@remote.test", {".hidden", "..two", ".", "", "plain."});
  Client.Send(message);
  Conversation();
  ASSERT_EQ(Server.Messages().size(), 1u);
  EXPECT_EQ(Server.Messages()[0], (Lines{"From: Alice <alice@example.org>", "To: bob@remote.test", "Subject: test", "",
                                         "..hidden", "...two", "..", "", "plain."}));
}

TEST_F(TClientFixture, SilentPeerTimesOutAndTheConnectionIsDropped) {
  Server.Answer(".", testing::kSilence);
  // Bounds only the wait for the reply to the ending dot, in milliseconds; when it runs out, Send
  // throws TConnectionError with kReadTimeout.
  Client.DataEndTimeout = 200;
  Client.Connect(5000);
  TMessage message = Outbound("bob@remote.test");
  try {
    Client.Send(message);
    ADD_FAILURE() << "the silent peer was not reported";
  } catch (const TConnectionError& error) {
    EXPECT_STREQ(error.what(), kReadTimeout);
  }
  // A late "250" must not be read as the answer to the next command.
  EXPECT_FALSE(Client.Connected());
  EXPECT_TRUE(Server.WaitForConnectionsEnded(1));
}

// --- pipelining (RFC 2920) ---------------------------------------------

const std::string kPipeliningEhlo = "250-mx.test\r\n250-PIPELINING\r\n250 8BITMIME";

struct TPipeliningFixture : TClientFixture {
  void SetUp() override {
    TClientFixture::SetUp();
    Server.Answer("EHLO", kPipeliningEhlo);
    // A client waiting for a held reply fails soon instead of hanging.
    Client.ReplyTimeout = 3000;
  }
};

// The server answers nothing before DATA, so a client that waited between commands would stall on
// RSET. Here RSET, MAIL FROM, RCPT and DATA all leave as one group and the send completes.
TEST_F(TPipeliningFixture, CommandsGoOutAsOneGroupWhenTheServerOffersIt) {
  Client.Connect(5000);
  EXPECT_TRUE(Client.ServerPipelines());
  // Nothing is answered before DATA arrives: only a pipelining client gets there.
  Server.HoldRepliesUntil("DATA");
  TMessage single = Outbound("bob@remote.test");
  Client.Send(single);
  // With several recipients DATA waits for their replies; the rest is one group.
  Server.HoldRepliesUntil("RCPT TO:<dave@");
  TMessage several = Outbound("carol@remote.test, dave@remote.test");
  Client.Send(several);

  EXPECT_EQ(Conversation(), (Lines{"EHLO example.org", "RSET", "MAIL FROM:<alice@example.org>",
                                   "RCPT TO:<bob@remote.test>", "DATA", ".", "RSET", "MAIL FROM:<alice@example.org>",
                                   "RCPT TO:<carol@remote.test>", "RCPT TO:<dave@remote.test>", "DATA", ".",
                                   "QUIT"}));
  ASSERT_EQ(Server.Messages().size(), 2u);
  EXPECT_EQ(Server.Messages()[0].back(), "Hello.");
}

// DATA was already in the group when the 550 arrived, so the server sees DATA with no message text
// after it. The next Send still reuses the one accepted connection.
TEST_F(TPipeliningFixture, RefusedRecipientReportsTheServerTextAndKeepsTheConnectionUsable) {
  Server.Answer("RCPT TO:<bad@", "550-5.1.1 <bad@remote.test>: Recipient address rejected\r\n550 5.1.1 User unknown");
  Client.Connect(5000);
  TMessage refused = Outbound("bad@remote.test");
  try {
    Client.Send(refused);
    ADD_FAILURE() << "the refused recipient was not reported";
  } catch (const TSMTPReplyError& error) {
    // Not the DATA refusal that followed it in the group.
    EXPECT_EQ(error.Code, 550);
    EXPECT_STREQ(error.what(), "5.1.1 <bad@remote.test>: Recipient address rejected 5.1.1 User unknown");
  }
  EXPECT_TRUE(Client.Connected());
  TMessage accepted = Outbound("bob@remote.test");
  Client.Send(accepted);

  EXPECT_EQ(Conversation(), (Lines{"EHLO example.org", "RSET", "MAIL FROM:<alice@example.org>",
                                   "RCPT TO:<bad@remote.test>", "DATA", "RSET", "MAIL FROM:<alice@example.org>",
                                   "RCPT TO:<bob@remote.test>", "DATA", ".", "QUIT"}));
  EXPECT_EQ(Server.Messages().size(), 1u);
  EXPECT_EQ(Server.ConnectionsAccepted(), 1);
}

// The server accepts DATA with 354 even though every recipient was refused. The client still
// throws with the RCPT code, sends no text and disconnects.
TEST_F(TPipeliningFixture, ServerTakingDataDespiteARefusalGetsNoText) {
  Server.Answer("RCPT", "550 5.1.1 User unknown");
  Server.Answer("DATA", "354 Go ahead");
  Client.Connect(5000);
  TMessage message = Outbound("bad@remote.test");
  try {
    Client.Send(message);
    ADD_FAILURE() << "the refused recipient was not reported";
  } catch (const TSMTPReplyError& error) {
    EXPECT_EQ(error.Code, 550);
  }
  // Only dropping the connection keeps the half-open transaction from
  // becoming a message.
  EXPECT_FALSE(Client.Connected());
  EXPECT_TRUE(Server.WaitForConnectionsEnded(1));
  EXPECT_TRUE(Server.Messages().empty());
}

// A 421 to MAIL FROM inside a group is reported with its own code and text, and the connection is
// closed on both sides.
TEST_F(TPipeliningFixture, ServerClosingTheChannelMidGroupEndsTheConnection) {
  Server.Answer("MAIL FROM", "421 4.3.2 Shutting down");
  Client.Connect(5000);
  TMessage message = Outbound("bob@remote.test");
  try {
    Client.Send(message);
    ADD_FAILURE() << "the closing channel was not reported";
  } catch (const TSMTPReplyError& error) {
    EXPECT_EQ(error.Code, 421);
    EXPECT_STREQ(error.what(), "4.3.2 Shutting down");
  }
  EXPECT_FALSE(Client.Connected());
  EXPECT_TRUE(Server.WaitForConnectionsEnded(1));
}

// ReplyTimeout is cut to 300 ms so the stall ends in TConnectionError. By then the server has seen
// only EHLO and RSET, which shows nothing was sent ahead.
TEST_F(TPipeliningFixture, SwitchedOffItTalksInSteps) {
  Client.UsePipelining = false;
  Client.Connect(5000);
  Server.HoldRepliesUntil("DATA");
  TMessage message = Outbound("bob@remote.test");
  Client.ReplyTimeout = 300;
  // Waits for the RSET reply, which the server holds back.
  EXPECT_THROW(Client.Send(message), TConnectionError);
  EXPECT_EQ(Server.Commands(), (Lines{"EHLO example.org", "RSET"}));
}

}  // namespace
}  // namespace mailwick
