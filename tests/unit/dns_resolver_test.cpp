/*
 * Tests TDNSResolver against a TDNSResponder on a loopback UDP socket, whose thread records each
 * query and answers through the test's handler with packets built from that query. Each test sets
 * up a resolver with MXResolver, calls Resolve, and then checks the packet the server saw, the
 * parsed result, or the error text that ResolveError catches. Because the responder records each
 * client's port, the tests can also check that ID and source port vary between queries.
 */
#include "delivery/dns_resolver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "delivery/dns_packet.h"
#include "dns_test_support.h"

namespace mailwick {
namespace {

using testing::AnswerTo;
using testing::MXAnswer;
using testing::TDNSResponder;

// Asks only for MX records; the timeout is in milliseconds, since a value of 300 must take at
// least 300 ms to time out.
TDNSResolver MXResolver(uint16_t port, int timeout, const std::string& host = "127.0.0.1") {
  TDNSResolver resolver;
  resolver.Host = host;
  resolver.Port = port;
  resolver.QueryRecords = {TQueryType::MX};
  resolver.ReceiveTimeout = timeout;
  return resolver;
}

// A normal return gives "(resolved)", so an unexpected success fails EXPECT_EQ with a readable
// value; other exception types escape and fail the test.
std::string ResolveError(TDNSResolver& resolver, std::string_view name) {
  try {
    resolver.Resolve(name);
  } catch (const TDNSResolverError& error) {
    return error.what();
  }
  return "(resolved)";
}

TEST(DNSResolverTest, SendsTheQueryAndParsesTheReply) {
  // The host is tried both as a literal address and as a name.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    TDNSResponder server([](TDNSResponder& responder, const std::string& query) {
      // The answer count 2 matches the two appended records. Preference 20 comes first on the
      // wire, and Records[1] must be the preference-10 record, so records keep wire order and are
      // not sorted.
      responder.Send(AnswerTo(query, 2, MXAnswer(20, "mx2.example.com") + MXAnswer(10, "mx1.example.com")));
    });
    TDNSResolver resolver = MXResolver(server.Port(), 5000, host);
    resolver.Resolve("example.com");
    // The bytes received must equal QueryPacket, and QueryPacket must equal a query rebuilt with
    // the same ID.
    EXPECT_EQ(server.Queries().at(0).Packet, resolver.QueryPacket());
    EXPECT_EQ(resolver.QueryPacket(), BuildDNSQuery(resolver.QueryId(), {TQueryType::MX}, true, "example.com"));
    const TQueryResult& result = resolver.QueryResult();
    EXPECT_EQ(result.QuestionName, "example.com");
    ASSERT_EQ(result.Records.size(), 2u) << host;
    EXPECT_EQ(result.Records[1].Data, (TResultRecord::TData{TMXRecord{10, "mx1.example.com"}}));
  }
}

TEST(DNSResolverTest, ServesOverIPv6Too) {
  TDNSResponder server(
      [](TDNSResponder& responder, const std::string& query) {
        responder.Send(AnswerTo(query, 1, MXAnswer(10, "mx.example.com")));
      },
      "::1");
  // Binding ::1 fails where IPv6 loopback is absent; then the test is skipped rather than failed.
  if (!server.Listening()) GTEST_SKIP() << "no IPv6 loopback here";
  TDNSResolver resolver = MXResolver(server.Port(), 5000, "::1");
  resolver.Resolve("example.com");
  EXPECT_EQ(RecordText(resolver.QueryResult().Records.at(0)), "mx.example.com");
}

TEST(DNSResolverTest, NoReplyTimesOutNoEarlierThanTheTimeOut) {
  TDNSResponder server([](TDNSResponder&, const std::string&) {});
  TDNSResolver resolver = MXResolver(server.Port(), 300);
  auto start = std::chrono::steady_clock::now();
  // The responder never answers, so Resolve can only end by timing out.
  EXPECT_EQ(ResolveError(resolver, "example.com"), "TimedOut");
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(300));
  EXPECT_LT(elapsed, std::chrono::seconds(10));
  // Exactly one query arrives, so the resolver sends no retry before giving up.
  EXPECT_EQ(server.Queries().size(), 1u);
}

// Wrong ID from the server's port, the right ID from another port, and a
// runt datagram: none of them is the reply, none of them ends the wait.
void SendForgeries(TDNSResponder& responder, const std::string& query) {
  // Bytes 0 and 1 hold the ID, as PacketId reads them, so flipping the low bit of byte 1 gives a
  // different ID.
  std::string wrongId = AnswerTo(query, 1, MXAnswer(0, "forged-id.example.net"));
  wrongId[1] = static_cast<char>(wrongId[1] ^ 0x01);
  responder.Send(wrongId);
  responder.SendFromOtherPort(AnswerTo(query, 1, MXAnswer(0, "forged-port.example.net")));
  // One byte is too short to be a DNS header.
  responder.Send(query.substr(0, 1));
}

// The real answer follows three forgeries, so the resolver must go on waiting past each one. The
// second server sends only forgeries and must end in a timeout.
TEST(DNSResolverTest, DatagramsFromElsewhereOrWithAnotherIdAreIgnored) {
  TDNSResponder honest([](TDNSResponder& responder, const std::string& query) {
    SendForgeries(responder, query);
    responder.Send(AnswerTo(query, 1, MXAnswer(10, "mx.example.com")));
  });
  TDNSResolver resolver = MXResolver(honest.Port(), 5000);
  resolver.Resolve("example.com");
  ASSERT_EQ(resolver.QueryResult().Records.size(), 1u);
  EXPECT_EQ(RecordText(resolver.QueryResult().Records[0]), "mx.example.com");

  TDNSResponder forgeriesOnly(SendForgeries);
  TDNSResolver waiting = MXResolver(forgeriesOnly.Port(), 300);
  EXPECT_EQ(ResolveError(waiting, "example.com"), "TimedOut");
}

TEST(DNSResolverTest, EveryQueryHasItsOwnIdAndSourcePort) {
  TDNSResponder server(
      [](TDNSResponder& responder, const std::string& query) { responder.Send(AnswerTo(query, 0, "")); });
  TDNSResolver resolver = MXResolver(server.Port(), 5000);
  std::set<uint16_t> ids;
  std::set<uint16_t> ports;
  for (int query = 0; query < 3; ++query) {
    resolver.Resolve("example.com");
    // The ID inside each received packet must match what the resolver reports for that query.
    EXPECT_EQ(testing::PacketId(server.Queries().at(query).Packet), resolver.QueryId());
    ids.insert(resolver.QueryId());
    ports.insert(server.Queries().at(query).ClientPort);
  }
  // Across three queries, at least two distinct IDs and ports must appear; a fixed value fails,
  // while one chance repeat is tolerated.
  EXPECT_GT(ids.size(), 1u);
  EXPECT_GT(ports.size(), 1u);
}

TEST(DNSResolverTest, FailuresBeforeSendingNameTheirCause) {
  // kDNSPort is never contacted: both failures are raised before any datagram is sent.
  TDNSResolver noHost = MXResolver(kDNSPort, 1000, "");
  EXPECT_EQ(ResolveError(noHost, "example.com"), "No DNS host given");
  TDNSResolver noTypes = MXResolver(kDNSPort, 1000);
  noTypes.QueryRecords.clear();
  EXPECT_EQ(ResolveError(noTypes, "example.com"), "Invalid Query Count 0");
}

}  // namespace
}  // namespace mailwick
