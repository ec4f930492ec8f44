// A client that stops sending, also in the middle of a message, is cut off
// after the idle time-out, so stalled clients cannot hold threads for ever;
// what it had sent of a message is dropped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "pop3/pop3_server.h"
#include "smtp/smtp_server.h"

namespace mailwick {
namespace {

constexpr int kShortIdleTimeout = 200;  // ms

std::unique_ptr<TTCPConnection> Connect(int port) {
  auto client = std::make_unique<TTCPConnection>();
  client->Connect("127.0.0.1", port, 2000);
  client->ReadTimeout = 5000;  // a server that never hangs up fails the test instead of hanging it
  return client;
}

// The time until the server hangs up on a client that sends nothing more.
std::chrono::milliseconds TimeUntilHangUp(TTCPConnection& client) {
  const auto start = std::chrono::steady_clock::now();
  try {
    while (true) client.ReadLn();
  } catch (const TConnectionError& error) {
    EXPECT_TRUE(client.ClosedGracefully) << error.what();
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

TEST(IdleTimeoutTest, SmtpClientStalledInDataIsCutOffAndItsMessageDropped) {
  std::atomic<int> received = 0;
  TSMTPServer server;
  server.Bindings = {{"127.0.0.1", 0}};
  server.IdleTimeout = kShortIdleTimeout;
  server.OnCommandMAIL = [](TSMTPSession&, const std::string&, bool& accept) { accept = true; };
  server.OnCommandRCPT = [](TSMTPSession&, const std::string&, bool& accept, bool&, std::string&) { accept = true; };
  server.OnReceiveMessageParsed = [&](TSMTPSession&, TMessage&, const TEMailAddressList&, std::string&) {
    ++received;
  };
  server.SetActive(true);
  auto client = Connect(server.BoundBindings().at(0).Port);
  client->ReadLn();
  for (const char* line : {"HELO client", "MAIL FROM:<s@remote.net>", "RCPT TO:<a@example.org>", "DATA"}) {
    client->WriteLn(line);
    client->ReadLn();
  }
  client->Write("Subject: stalled\r\n\r\nhalf a mess");
  const auto waited = TimeUntilHangUp(*client);
  EXPECT_GE(waited.count(), kShortIdleTimeout / 2);
  EXPECT_LT(waited.count(), 4000);
  server.SetActive(false);
  EXPECT_EQ(received, 0);
}

TEST(IdleTimeoutTest, Pop3ClientSilentAfterUserIsCutOff) {
  TPOP3Server server;
  server.CommandServer().Bindings = {{"127.0.0.1", 0}};
  server.CommandServer().IdleTimeout = kShortIdleTimeout;
  server.SetListening(true);
  auto client = Connect(server.CommandServer().BoundBindings().at(0).Port);
  client->ReadLn();
  client->WriteLn("USER bob");
  client->ReadLn();
  const auto waited = TimeUntilHangUp(*client);
  EXPECT_LT(waited.count(), 4000);
}

}  // namespace
}  // namespace mailwick
