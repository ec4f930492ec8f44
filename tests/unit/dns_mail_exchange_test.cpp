/*
 * Checks how a mail exchanger is chosen from a parsed DNS result, how the domain is cut from an
 * address, and how ResolveMailExchange turns a reply from a local TDNSResponder into a host or an
 * error text. The choice tests build TQueryResult records directly; the resolve test answers real
 * queries on the responder's port.
 */
#include <gtest/gtest.h>

#include "delivery/mail_exchange.h"
#include "dns_test_support.h"

namespace mailwick {
namespace {

using testing::AnswerTo;
using testing::MXAnswer;
using testing::TDNSResponder;

// Wraps one record data value with its section, Answer unless given; all other fields stay
// default.
TResultRecord Record(TResultRecord::TData data, TRecordSection section = TRecordSection::Answer) {
  TResultRecord record;
  record.Section = section;
  record.Data = std::move(data);
  return record;
}

// Only MX records in the Answer section count; the lowest preference wins, the first in reply
// order on a tie; without one the domain itself is the host, and an MX whose exchange is empty or
// a lone dot gives an empty host.
TEST(MailExchangeTest, ChoosesTheBestMXOfTheAnswers) {
  using enum TRecordSection;
  struct Case {
    const char* label;
    std::vector<TResultRecord> records;
    std::string host;
  } cases[] = {
      {"lowest preference",
       {Record(TMXRecord{20, "mx2.example.com"}), Record(TMXRecord{10, "mx1.example.com"})},
       "mx1.example.com"},
      {"ties in reply order",
       {Record(TMXRecord{10, "b.example.com"}), Record(TMXRecord{10, "a.example.com"})},
       "b.example.com"},
      // A name server or an address inside the domain is never the mail exchanger.
      {"other kinds ignored",
       {Record(TMXRecord{10, "mx.provider.net"}), Record(TNSRecord{"ns.example.com"}, Authority),
        Record(TARecord{"192.0.2.1"}, Additional)},
       "mx.provider.net"},
      {"no MX: implicit MX", {Record(TNSRecord{"ns.example.com"}, Authority)}, "example.com"},
      {"empty reply: implicit MX", {}, "example.com"},
      {"MX outside the answers", {Record(TMXRecord{10, "mx.example.com"}, Additional)}, "example.com"},
      {"null MX", {Record(TMXRecord{0, ""})}, ""},
      {"null MX as a dot", {Record(TMXRecord{0, "."})}, ""},
  };
  for (const Case& c : cases) {
    TQueryResult result;
    result.Records = c.records;
    EXPECT_EQ(ChooseMailExchange(result, "example.com"), c.host) << c.label;
  }
}

TEST(MailExchangeTest, DomainIsTheTextAfterTheFirstAt) {
  EXPECT_EQ(MailExchangeDomain("bob@example.com"), "example.com");
  EXPECT_EQ(MailExchangeDomain("example.com"), "example.com");
  // Only the first @ splits, so the rest keeps any later one.
  EXPECT_EQ(MailExchangeDomain("a@b@c"), "b@c");
}

TEST(MailExchangeTest, ResolveAsksTheServerForTheRecipientsDomain) {
  TDNSResponder server([](TDNSResponder& responder, const std::string& query) {
    // Matches the wire form of the label, its length byte then its text, so only queries for the
    // missing domain get the error reply.
    if (query.find("\x07missing") != std::string::npos) {
      std::string nameError = AnswerTo(query, 0, "");
      // Sets the low bits of the fourth header byte to 3, the response code that the expected text
      // reports as a query name error.
      nameError[3] = static_cast<char>(nameError[3] | 3);
      responder.Send(nameError);
    } else {
      responder.Send(AnswerTo(query, 2, MXAnswer(20, "mx2.example.com") + MXAnswer(10, "mx1.example.com")));
    }
  });
  struct Case {
    const char* address;
    const char* dnsHost;
    TMailExchangeLookup expected;
  } cases[] = {
      {"bob@example.com", "127.0.0.1", {"mx1.example.com", ""}},
      {"bob@missing.example", "127.0.0.1", {"", "DNS Server Reports Query Name Error"}},
      {"bob@example.com", "", {"", "No DNS host given"}},
  };
  for (const Case& c : cases) {
    TMailExchangeLookup lookup = ResolveMailExchange(c.address, c.dnsHost, 5000, server.Port());
    EXPECT_EQ(lookup.Host, c.expected.Host) << c.address;
    EXPECT_EQ(lookup.Error, c.expected.Error) << c.address;
  }
}

}  // namespace
}  // namespace mailwick
