// Mail exchangers that fail the delivery half-way: whatever the exchanger
// does short of accepting the end of the data, the outbound file stays for
// the next cycle, and the cycle itself ends.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "delivery/deliver_mail.h"
#include "delivery_test_setup.h"
#include "dns_test_support.h"
#include "net/tcp_connection.h"
#include "smtp_test_server.h"

namespace mailwick {
namespace {

using namespace std::chrono_literals;
using testing::kAlice;
using testing::kSilence;
using testing::TDeliverySetup;
using testing::TDNSResponder;
using testing::TScriptedSMTPServer;
using Lines = std::vector<std::string>;

constexpr int kShortReplyTimeout = 300;  // ms

struct TSilenceCase {
  const char* What;
  const char* Greeting;
  const char* Command;  // the line the exchanger leaves unanswered; "" for the greeting
};

class DeliveryFaultTest : public ::testing::TestWithParam<TSilenceCase> {
 protected:
  DeliveryFaultTest()
      : Dns([](TDNSResponder& responder, const std::string& query) {
          responder.Send(testing::AnswerTo(query, 1, testing::MXAnswer(10, "127.0.0.1")));
        }) {
    TSettingsValues values = Setup.Settings.Values();
    values.deliver = true;
    Setup.Settings.SetValues(values);
  }

  void Deliver(int smtpPort) {
    TDeliveryOptions options;
    options.DNSPort = Dns.Port();
    options.SMTPPort = smtpPort;
    options.ConnectTimeout = 5000;
    options.ReplyTimeout = kShortReplyTimeout;
    options.DataEndTimeout = kShortReplyTimeout;
    TMailDelivery(Setup.Settings, Setup.Logs, Setup.Store, Setup.PendingDeletes, Setup.Link, options).DeliverMail();
  }

  // Dated now: a failure is not yet due a notice.
  std::string PutMessage(const std::string& name, const std::string& rcptTo) {
    return Setup.PutOutbound(kAlice, name,
                             {"From: alice@example.org", "To: " + rcptTo, "Subject: hi",
                              "Date: " + FormatMailDate(std::chrono::system_clock::now()), "X-RCPT-TO: " + rcptTo});
  }

  TDeliverySetup Setup;
  TDNSResponder Dns;
};

TEST_P(DeliveryFaultTest, SilentExchangerTimesOutAndTheFilesWaitForTheNextCycle) {
  const TSilenceCase& silence = GetParam();
  const std::string first = PutMessage("00001.msg", "carol@remote.test");
  const std::string second = PutMessage("00002.msg", "dave@remote.test");
  {
    TScriptedSMTPServer mute(*silence.Greeting ? silence.Greeting : kSilence);
    if (*silence.Command) mute.Answer(silence.Command, kSilence);
    const auto start = std::chrono::steady_clock::now();
    Deliver(mute.Port());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Both messages waited out their reply time-out (less a little: poll
    // rounds its wait to whole milliseconds).
    EXPECT_GE(elapsed, std::chrono::milliseconds(2 * kShortReplyTimeout - 20));
    EXPECT_LT(elapsed, 10s);
  }
  EXPECT_EQ(TDeliverySetup::Names(Setup.Outbound(kAlice)), (Lines{"00001.msg", "00002.msg"}));
  Lines log = Setup.LogTexts(TLogName::Delivery);
  ASSERT_EQ(log.size(), 5u) << ::testing::PrintToString(log);
  EXPECT_EQ(log[2], std::string("Send Error: ") + kReadTimeout + " (Host: 127.0.0.1)");
  EXPECT_EQ(log[3], log[2]);  // the timed-out connection was dropped: the second file connected anew
  EXPECT_EQ(log[4], "0 messages sent");
  EXPECT_EQ(TDeliverySetup::Names(Setup.Inbound(kAlice)), Lines{}) << "no notice for a fresh message";

  TScriptedSMTPServer willing;
  Deliver(willing.Port());
  EXPECT_EQ(TDeliverySetup::Names(Setup.Outbound(kAlice)), Lines{});
  ASSERT_EQ(willing.Messages().size(), 2u);
  EXPECT_EQ(Setup.LogTexts(TLogName::Delivery).back(), "2 messages sent");
}

INSTANTIATE_TEST_SUITE_P(Silences, DeliveryFaultTest,
                         ::testing::Values(TSilenceCase{"Greeting", "", ""},
                                           TSilenceCase{"Mail", "220 mx.test ready", "MAIL FROM"},
                                           TSilenceCase{"EndOfData", "220 mx.test ready", "."}),
                         [](const ::testing::TestParamInfo<TSilenceCase>& info) { return info.param.What; });

}  // namespace
}  // namespace mailwick
