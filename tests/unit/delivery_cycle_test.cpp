/*
 * Runs TMailDelivery against a temporary store, a loopback DNS responder that maps domains to
 * exchanger addresses, and scripted SMTP servers. The local pass moves outbound mail addressed to
 * store accounts into their inbound folders. With "deliver" on, the external pass resolves each
 * remote domain, sends over SMTP and removes what was sent. The fixture turns "deliver" on in
 * SetUp and records every message posted through Link. MakeDelivery points each delivery at the
 * test's DNS and SMTP ports.
 */
#include "delivery/deliver_mail.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "delivery_test_setup.h"
#include "dns_test_support.h"
#include "smtp_test_server.h"

namespace mailwick {
namespace {

using namespace std::chrono_literals;
using testing::kAlice;
using testing::kBob;
using testing::TDeliverySetup;
using testing::TDNSResponder;
using testing::TScriptedSMTPServer;
using Lines = std::vector<std::string>;

// The question name of a DNS query (labels from offset 12).
std::string QuestionName(const std::string& query) {
  // Walks length-prefixed labels from the end of the 12-byte header until a zero byte, joining
  // them with dots. For example, "\x06remote\x04test\x00" gives "remote.test". It stops at the end
  // of the query even without a zero byte.
  std::string name;
  for (size_t at = 12; at < query.size() && query[at] != 0;) {
    const size_t length = static_cast<uint8_t>(query[at]);
    if (!name.empty()) name += '.';
    name += query.substr(at + 1, length);
    at += length + 1;
  }
  return name;
}

// A DNS server that names a mail exchanger per domain and answers "no such
// domain" for the rest.
struct TExchangeDirectory {
  // Not copyable, because the responder's callback captures `this`.
  TExchangeDirectory(const TExchangeDirectory&) = delete;
  // Responder is declared last, so Exchanges, HookLock and Hook are all built before its thread
  // can call back into them.
  explicit TExchangeDirectory(std::map<std::string, std::string> exchanges)
      : Exchanges(std::move(exchanges)), Responder([this](TDNSResponder& responder, const std::string& query) {
          // The hook is copied under the lock and run outside it, so a slow hook never holds
          // HookLock. Such a hook may be a whole DeliverMail.
          if (std::function<void()> onQuery = QueryHook()) onQuery();
          auto found = Exchanges.find(QuestionName(query));
          // A known domain gets one MX record with preference 10 that names the mapped host.
          if (found != Exchanges.end()) return responder.Send(testing::AnswerTo(query, 1, testing::MXAnswer(10, found->second)));
          std::string refusal = query;
          // Any other name gets its own query echoed back as a response. The flag bytes mark it as
          // an answer with RCODE 3, name error, which the delivery log reports as "Query Name
          // Error".
          refusal[2] = static_cast<char>(0x81);
          refusal[3] = static_cast<char>(0x83);  // RCODE 3, name error
          responder.Send(refusal);
        }) {}

  std::map<std::string, std::string> Exchanges;
  // Set by the test while the responder's thread runs, hence the lock.
  void OnQuery(std::function<void()> hook) {
    std::lock_guard guard(HookLock);
    Hook = std::move(hook);
  }
  std::function<void()> QueryHook() {
    std::lock_guard guard(HookLock);
    return Hook;
  }
  std::mutex HookLock;
  std::function<void()> Hook;
  TDNSResponder Responder;
};

class DeliveryCycleTest : public ::testing::Test {
 protected:
  explicit DeliveryCycleTest(bool debug = false) : Setup(debug) {}

  void SetUp() override {
    // Messages may be posted from delivery or responder threads, so the list is guarded.
    Setup.Link.Attach([this](uint32_t message, uintptr_t wParam, intptr_t) {
      std::lock_guard guard(PostedLock);
      Posted.emplace_back(message, wParam);
    });
    TSettingsValues values = Setup.Settings.Values();
    // "deliver" is on by default, so DeliverMail also runs the external pass; tests of the local
    // pass alone turn it off again.
    values.deliver = true;
    Setup.Settings.SetValues(values);
  }

  TMailDelivery MakeDelivery(uint16_t dnsPort, int smtpPort) {
    TDeliveryOptions options;
    options.DNSPort = dnsPort;
    options.SMTPPort = smtpPort;
    options.ConnectTimeout = 5000;
    return TMailDelivery(Setup.Settings, Setup.Logs, Setup.Store, Setup.PendingDeletes, Setup.Link, options);
  }

  // Dated five hours back: a failure is due a notice.
  Lines Outgoing(const std::string& rcptTo, const std::string& to = "") const {
    // X-RCPT-TO comes last, so pop_back gives the lines as delivered. `to` replaces only the To
    // header and leaves the envelope recipient alone.
    return {"From: Alice <alice@example.org>", "To: " + (to.empty() ? rcptTo : to), "Subject: hi", "Date: " + Dated,
            "X-RCPT-TO: " + rcptTo};
  }

  TDeliverySetup Setup;
  const std::string Dated = FormatMailDate(std::chrono::system_clock::now() - 5h);
  std::mutex PostedLock;
  std::vector<std::pair<uint32_t, uintptr_t>> Posted;
};

TEST_F(DeliveryCycleTest, LocalPassMovesMailForAccountsWhateverTheLetterCase) {
  TSettingsValues values = Setup.Settings.Values();
  values.deliver = false;
  Setup.Settings.SetValues(values);
  // Alice's first two files reach Bob however the address is cased. The remote one and the one
  // without X-RCPT-TO stay in her outbound folder. Bob's own file is cut short, so the local pass
  // logs an error and leaves it in place.
  Setup.PutOutbound(kAlice, "00001.msg", Outgoing("bob@example.org"), {"exact"});
  Setup.PutOutbound(kAlice, "00002.msg", Outgoing("BOB@Example.Org"), {"case"});
  Setup.PutOutbound(kAlice, "00003.msg", Outgoing("carol@remote.test"));
  Setup.PutOutbound(kAlice, "00004.msg", {"From: alice@example.org", "To: bob@example.org"});
  WriteFileDurably(Setup.Outbound(kBob) + "00001.msg", "From: bob@example.org\r\nX-RCPT-TO: alice@example.org\r\n",
                   TWriteMode::Replace);  // cut short: no end of headers, no "."

  // With "deliver" off, no DNS or SMTP server is needed, so the ports are placeholders.
  TMailDelivery delivery = MakeDelivery(1, 1);
  delivery.DeliverMail();

  EXPECT_EQ(TDeliverySetup::Names(Setup.Outbound(kAlice)), (Lines{"00003.msg", "00004.msg"}));
  ASSERT_EQ(TDeliverySetup::Names(Setup.Inbound(kBob)), (Lines{"00001.msg", "00002.msg"}));
  Lines first = Outgoing("bob@example.org");
  // The delivered copy lacks only the X-RCPT-TO line.
  first.pop_back();  // the X-RCPT-TO line is gone
  EXPECT_EQ(ReadWholeFile(Setup.Inbound(kBob) + "00001.msg"), TDeliverySetup::MessageText(first, {"exact"}));
  const Lines second = TDeliverySetup::FileLines(Setup.Inbound(kBob) + "00002.msg");
  EXPECT_EQ(second[second.size() - 2], "case");

  const Lines log = Setup.LogTexts(TLogName::Local);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], "Local mail from alice@example.org to bob@example.org");
  EXPECT_EQ(log[1], "Local mail from alice@example.org to bob@example.org");
  EXPECT_TRUE(log[2].starts_with("Error delivering local mail: ")) << log[2];
  EXPECT_TRUE(Setup.Folder.Exists(kBob + "/outbound/00001.msg"));
  // With "deliver" off nothing else happens.
  EXPECT_TRUE(Setup.LogTexts(TLogName::Delivery).empty());
  EXPECT_TRUE(Posted.empty());
}

TEST_F(DeliveryCycleTest, LocalMailThatCannotBeStoredStaysAndIsNotCountedAsDelivered) {
  const std::string path = Setup.PutOutbound(kAlice, "00001.msg", Outgoing("bob@example.org"));
  // Without Bob's inbound folder, storing fails. The file stays, nothing reaches the local log,
  // and the error goes to the retrieval log.
  std::filesystem::remove_all(Setup.Inbound(kBob));
  MakeDelivery(1, 1).DeliverLocalMail();
  EXPECT_TRUE(FileExists(path));
  EXPECT_TRUE(Setup.LogTexts(TLogName::Local).empty());
  ASSERT_EQ(Setup.LogTexts(TLogName::Retrieval).size(), 1u);
  EXPECT_TRUE(Setup.LogTexts(TLogName::Retrieval)[0].starts_with("Error saving message: "));
}

TEST_F(DeliveryCycleTest, ExternalPassSendsOverOneConnectionAndKeepsWhatFailed) {
  TScriptedSMTPServer server;
  server.Answer("RCPT TO:<refused@", "550 5.1.1 User unknown");
  TExchangeDirectory dns(std::map<std::string, std::string>{{"remote.test", "127.0.0.1"}});
  // The SMTP server rejects RCPT for "refused@" while accepting every other recipient.
  TMailDelivery delivery = MakeDelivery(dns.Responder.Port(), server.Port());
  std::atomic<bool> busyDuringCycle = false;  // set on the responder's thread
  dns.OnQuery([&] {
    // Another caller (an SMTP session ending) while the cycle runs.
    delivery.DeliverMail();
    busyDuringCycle = delivery.DeliveryBusy();
  });

  Setup.PutOutbound(kAlice, "00001.msg", Outgoing("carol@remote.test", "Carol <carol@remote.test>, dave@remote.test"),
                    {".dotted", "end"});
  Setup.PutOutbound(kAlice, "00002.msg", Outgoing("dave@remote.test"));
  const std::string refused = Setup.PutOutbound(kAlice, "00003.msg", Outgoing("refused@remote.test"));
  Setup.PutOutbound(kAlice, "00004.msg", Outgoing("x@nowhere.test"));
  Setup.PutOutbound(kAlice, "00005.msg", {"From: alice@example.org", "Subject: nobody"});
  Setup.PutOutbound(kAlice, "00006.msg", Outgoing("erin@remote.test"));

  // Expected: one connection, with RSET before each message. The refused recipient gets no DATA,
  // the nowhere.test file fails its lookup, and the file without a recipient is left alone. Three
  // files are sent and removed.
  delivery.DeliverMail();
  EXPECT_TRUE(busyDuringCycle);
  EXPECT_FALSE(delivery.DeliveryBusy());

  ASSERT_TRUE(server.WaitForConnectionsEnded(1));
  EXPECT_EQ(server.ConnectionsAccepted(), 1);
  EXPECT_EQ(server.Commands(),
            (Lines{"EHLO example.org", "RSET", "MAIL FROM:<alice@example.org>", "RCPT TO:<carol@remote.test>", "DATA",
                   ".", "RSET", "MAIL FROM:<alice@example.org>", "RCPT TO:<dave@remote.test>", "DATA", ".", "RSET",
                   "MAIL FROM:<alice@example.org>", "RCPT TO:<refused@remote.test>", "RSET",
                   "MAIL FROM:<alice@example.org>", "RCPT TO:<erin@remote.test>", "DATA", "."}));
  ASSERT_EQ(server.Messages().size(), 3u);
  Lines sent = Outgoing("carol@remote.test", "Carol <carol@remote.test>, dave@remote.test");
  sent.pop_back();
  // A blank line ends the headers, and a body line that starts with "." is sent with a second dot.
  sent.insert(sent.end(), {"", "..dotted", "end"});
  EXPECT_EQ(server.Messages()[0], sent);

  EXPECT_EQ(TDeliverySetup::Names(Setup.Outbound(kAlice)), (Lines{"00003.msg", "00004.msg", "00005.msg"}));
  EXPECT_TRUE(Setup.PendingDeletes.Paths().empty());
  EXPECT_EQ(TDeliverySetup::Names(Setup.Inbound(kAlice)), Lines{"00001.msg"});
  EXPECT_TRUE(TDeliverySetup::FileLines(refused)[5].starts_with("X-LAST-TRY: "));

  const Lines log = Setup.LogTexts(TLogName::Delivery);
  ASSERT_EQ(log.size(), 6u) << ::testing::PrintToString(log);
  EXPECT_EQ(log[0], "");
  EXPECT_EQ(log[1], "Sending mail from alice@example.org");
  EXPECT_EQ(log[2], "Send Error: 5.1.1 User unknown (Host: 127.0.0.1)");
  EXPECT_EQ(log[3], "Error resolving mail exchange: DNS Server Reports Query Name Error");
  EXPECT_EQ(log[4], "Error resolving mail exchange for x@nowhere.test");
  EXPECT_EQ(log[5], "3 messages sent");
  // Bob's empty outbound folder left no trace.
  EXPECT_EQ(Posted, (std::vector<std::pair<uint32_t, uintptr_t>>{{WM_TRAYSTATE, 1}, {WM_TRAYSTATE, 0}}));
}

TEST_F(DeliveryCycleTest, ChangeOfExchangerQuitsAndConnectsAnew) {
  TScriptedSMTPServer first;
  TScriptedSMTPServer second("220 other.test ready", "127.0.0.2", first.Port());
  TExchangeDirectory dns({{"remote.test", "127.0.0.1"}, {"other.test", "127.0.0.2"}});
  Setup.PutOutbound(kAlice, "00001.msg", Outgoing("carol@remote.test"));
  Setup.PutOutbound(kAlice, "00002.msg", Outgoing("olga@other.test"));
  Setup.PutOutbound(kAlice, "00003.msg", Outgoing("dave@remote.test"));

  MakeDelivery(dns.Responder.Port(), first.Port()).DeliverMail();

  ASSERT_TRUE(first.WaitForConnectionsEnded(2));
  ASSERT_TRUE(second.WaitForConnectionsEnded(1));
  EXPECT_EQ(first.ConnectionsAccepted(), 2);
  const Lines commands = first.Commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "QUIT"), 1);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "EHLO example.org"), 2);
  EXPECT_EQ(second.Commands().back(), "QUIT");
  EXPECT_TRUE(TDeliverySetup::Names(Setup.Outbound(kAlice)).empty());
  EXPECT_EQ(Setup.LogTexts(TLogName::Delivery).back(), "3 messages sent");
}

TEST_F(DeliveryCycleTest, EachDomainIsLookedUpOncePerPass) {
  TScriptedSMTPServer server;
  TExchangeDirectory dns(std::map<std::string, std::string>{{"remote.test", "127.0.0.1"}});
  std::atomic<int> queries = 0;
  dns.OnQuery([&] { ++queries; });
  Setup.PutOutbound(kAlice, "00001.msg", Outgoing("carol@remote.test"));
  Setup.PutOutbound(kAlice, "00002.msg", Outgoing("x@nowhere.test"));
  Setup.PutOutbound(kAlice, "00003.msg", Outgoing("dave@remote.test"));
  Setup.PutOutbound(kAlice, "00004.msg", Outgoing("y@nowhere.test"));
  TMailDelivery delivery = MakeDelivery(dns.Responder.Port(), server.Port());

  delivery.DeliverMail();
  // Four files but two domains, so only two queries: a failed domain is also remembered for the
  // rest of the pass. Each file still logs its own error.
  EXPECT_EQ(queries, 2);
  // Every file still tells its own outcome.
  EXPECT_EQ(Setup.LogTexts(TLogName::Delivery),
            (Lines{"", "Sending mail from alice@example.org",
                   "Error resolving mail exchange: DNS Server Reports Query Name Error",
                   "Error resolving mail exchange for x@nowhere.test",
                   "Error resolving mail exchange: DNS Server Reports Query Name Error",
                   "Error resolving mail exchange for y@nowhere.test", "2 messages sent"}));
  EXPECT_EQ(server.Messages().size(), 2u);

  // Nothing is remembered from one cycle to the next.
  delivery.DeliverMail();
  // The next cycle queries again. Only the two nowhere.test files remain, and they share one new
  // query, for three in all.
  EXPECT_EQ(queries, 3);
  EXPECT_EQ(TDeliverySetup::Names(Setup.Outbound(kAlice)), (Lines{"00002.msg", "00004.msg"}));
}

TEST_F(DeliveryCycleTest, UnreachableExchangerKeepsTheFileAndNamesTheHost) {
  TExchangeDirectory dns(std::map<std::string, std::string>{{"remote.test", "127.0.0.1"}});
  // Nothing listens there: the port of a listener that is gone again.
  int closedPort = 0;
  {
    TScriptedSMTPServer gone;
    closedPort = gone.Port();
  }
  const std::string path = Setup.PutOutbound(kAlice, "00001.msg", Outgoing("carol@remote.test"));
  // The exchanger resolves, but its port is the one of a server already destroyed, so the connect
  // fails. The log names the host, the file stays, "0 messages sent" ends the log, and Alice's
  // inbound gains one file.
  MakeDelivery(dns.Responder.Port(), closedPort).DeliverMail();

  EXPECT_TRUE(FileExists(path));
  const Lines log = Setup.LogTexts(TLogName::Delivery);
  ASSERT_EQ(log.size(), 4u) << ::testing::PrintToString(log);
  EXPECT_TRUE(log[2].starts_with("Send Error: ") && log[2].ends_with(" (Host: 127.0.0.1)")) << log[2];
  EXPECT_EQ(log[3], "0 messages sent");
  EXPECT_EQ(TDeliverySetup::Names(Setup.Inbound(kAlice)), Lines{"00001.msg"});
}

}  // namespace
}  // namespace mailwick
