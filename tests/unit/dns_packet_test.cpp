/*
 * Checks BuildDNSQuery byte for byte and ParseDNSReply against replies assembled with TPacket,
 * from well-formed packets with compression pointers to truncated, looping and mislabelled ones.
 * Replies start with ReplyStart, which writes the header and, when questions are counted, one MX
 * question for example.com; records follow, usually naming their owner with Pointer(12), the
 * offset of that question name right after the 12-byte header. Failures are checked by the exact
 * text of the TDNSResolverError that ParseError catches.
 */
#include "delivery/dns_packet.h"

#include <gtest/gtest.h>

#include "dns_test_support.h"

namespace mailwick {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;
using testing::TPacket;

constexpr unsigned kId = 0x1234;
// 12 header bytes, 13 for the name (a length byte and seven letters, a length byte and three
// letters, a zero byte) and 4 for type and class make 29, the offset where the first record
// starts.
constexpr size_t kMXQueryLength = 29;  // header + "example.com" MX IN

TPacket ReplyStart(unsigned id, unsigned flags, unsigned questions, unsigned answers, unsigned authorities,
                   unsigned additionals) {
  TPacket packet;
  packet.Header(id, flags, questions, answers, authorities, additionals);
  if (questions > 0) packet.Question("example.com", 15);
  return packet;
}

// Five labels of 60 bytes: 306 bytes on the wire.
std::string LongName() {
  // Each label costs 61 bytes on the wire, so the name fails only on its total length, never on
  // the 63-byte limit for one label.
  std::string name = std::string(60, 'a');
  for (int label = 1; label < 5; ++label) name += "." + std::string(60, 'a');
  return name;
}

// Returns the error text, or "(parsed)" when nothing is thrown, so a reply that wrongly succeeds
// fails the comparison with a readable value.
std::string ParseError(std::string_view reply, size_t queryLength) {
  try {
    ParseDNSReply(reply, kId, queryLength);
  } catch (const TDNSResolverError& error) {
    return error.what();
  }
  return "(parsed)";
}

TEST(DNSQueryTest, PacketBytesForMXAndPTRQuestions) {
  // The id is written high byte first, the name as length-prefixed labels ending in a zero byte,
  // and type and class follow the name.
  EXPECT_EQ(BuildDNSQuery(0xBEEF, {TQueryType::MX}, true, "example.com"),
            "\xBE\xEF\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00"
            "\x07"
            "example\x03"
            "com\x00\x00\x0F\x00\x01"sv);
  // The dotted address is reversed label by label under in-addr.arpa before encoding.
  EXPECT_EQ(BuildDNSQuery(7, {TQueryType::PTR}, true, "192.0.2.1"),
            "\x00\x07\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00"
            "\x01"
            "1\x01"
            "2\x01"
            "0\x03"
            "192\x07"
            "in-addr\x04"
            "arpa\x00\x00\x0C\x00\x01"sv);
  // A name already in reverse form is asked as it stands.
  EXPECT_EQ(BuildDNSQuery(7, {TQueryType::PTR}, true, "1.2.0.192.in-addr.arpa"),
            BuildDNSQuery(7, {TQueryType::PTR}, true, "192.0.2.1"));
  // One question per type in wire-code order; RD clear on request; a final dot changes nothing.
  EXPECT_EQ(BuildDNSQuery(1, {TQueryType::MX, TQueryType::A}, false, "a.example."),
            "\x00\x01\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00"
            "\x01"
            "a\x07"
            "example\x00\x00\x01\x00\x01"
            "\x01"
            "a\x07"
            "example\x00\x00\x0F\x00\x01"sv);
}

// Cases with a null error accept any text starting with Invalid Domain Name: one has a 64-byte
// label, over the 63-byte label limit, the other a name too long in total.
TEST(DNSQueryTest, RefusesQueriesWithoutWireForm) {
  struct Case {
    std::set<TQueryType> types;
    std::string name;
    const char* error;
  } cases[] = {
      {{}, "example.com", "Invalid Query Count 0"},
      {{TQueryType::MX}, "a..example.com", "Invalid Domain Name \"a..example.com\""},
      {{TQueryType::MX}, std::string(64, 'x') + ".com", nullptr},
      {{TQueryType::MX}, LongName(), nullptr},
  };
  for (const Case& c : cases) {
    try {
      BuildDNSQuery(1, c.types, true, c.name);
      ADD_FAILURE() << c.name;
    } catch (const TDNSResolverError& error) {
      if (c.error)
        EXPECT_STREQ(error.what(), c.error);
      else
        EXPECT_TRUE(std::string(error.what()).starts_with("Invalid Domain Name")) << error.what();
    }
  }
}

TEST(DNSReplyTest, TwoMXAndTheirGlueGiveFourRecords) {
  TPacket packet = ReplyStart(kId, 0x8180, 1, 2, 0, 2);
  packet.Pointer(12);
  // Offset of the mx2 label inside the first MX record's data: past the owner pointer, 10 bytes of
  // type, class, TTL and data length, and 2 of preference; the later A record points here as its
  // owner.
  size_t secondExchange = packet.Size() + 10 + 2;  // after TYPE..RDLENGTH and the preference
  // The exchange is a label list finished by a pointer to the question name, which the parser must
  // join into mx2.example.com.
  packet.RecordBody(15, 3600, TPacket().UInt16(20).Labels("mx2", false).Pointer(12).Bytes);
  packet.Pointer(12).RecordBody(15, 3600, TPacket().UInt16(10).Labels("mx1.example.com").Bytes);
  packet.Pointer(static_cast<unsigned>(secondExchange)).RecordBody(1, 60, "\xC0\x00\x02\x02"sv);
  // The second A record spells its owner in full instead of pointing, so both name forms are read
  // in one reply.
  packet.Labels("mx1.example.com").RecordBody(1, 60, "\xC0\x00\x02\x01"sv);

  TQueryResult result = ParseDNSReply(packet.Bytes, kId, kMXQueryLength);
  EXPECT_EQ(result.QuestionName, "example.com");
  EXPECT_EQ(result.QuestionType, 15);
  EXPECT_EQ(result.QuestionClass, 1);
  ASSERT_EQ(result.Records.size(), 4u);
  struct Expected {
    TRecordSection section;
    const char* owner;
    uint32_t ttl;
    TResultRecord::TData data;
  } expected[] = {
      {TRecordSection::Answer, "example.com", 3600, TMXRecord{20, "mx2.example.com"}},
      {TRecordSection::Answer, "example.com", 3600, TMXRecord{10, "mx1.example.com"}},
      {TRecordSection::Additional, "mx2.example.com", 60, TARecord{"192.0.2.2"}},
      {TRecordSection::Additional, "mx1.example.com", 60, TARecord{"192.0.2.1"}},
  };
  for (size_t i = 0; i < 4; ++i) {
    const TResultRecord& record = result.Records[i];
    EXPECT_EQ(record.Section, expected[i].section) << i;
    EXPECT_EQ(record.Name, expected[i].owner) << i;
    EXPECT_EQ(record.RecordClass, 1) << i;
    EXPECT_EQ(record.TTL, expected[i].ttl) << i;
    EXPECT_EQ(record.Data, expected[i].data) << i;
  }
  EXPECT_EQ(result.Records[2].RData, "\xC0\x00\x02\x02"sv);
  EXPECT_EQ(RecordText(result.Records[0]), "mx2.example.com");
  EXPECT_EQ(RecordText(result.Records[3]), "192.0.2.1");
}

// Each kind is wrapped in a one-answer reply: RData must equal the bytes given, Data the decoded
// value, and RecordText gives the name for the name-only kinds and an empty text for the rest.
// Type 28 is kept only as raw bytes, its Data left empty.
TEST(DNSReplyTest, EveryRecordKindParsesItsData) {
  struct Case {
    unsigned type;
    std::string data;
    TResultRecord::TData parsed;
    std::string text;
  } cases[] = {
      {2, TPacket().Labels("ns", false).Pointer(12).Bytes, TNSRecord{"ns.example.com"}, "ns.example.com"},
      {5, TPacket().Labels("www.example.org").Bytes, TNAMERecord{"www.example.org"}, "www.example.org"},
      {12, TPacket().Labels("host.example.com").Bytes, TPTRRecord{"host.example.com"}, "host.example.com"},
      {6,
       TPacket()
           .Labels("ns.example.com")
           .Labels("hostmaster", false)
           .Pointer(12)
           .UInt32(2024010101)
           .UInt32(7200)
           .UInt32(900)
           .UInt32(1209600)
           .UInt32(86400)
           .Bytes,
       TSOARecord{"ns.example.com", "hostmaster.example.com", 2024010101, 7200, 900, 1209600, 86400}, ""},
      {11, TPacket().UInt32(0xC0000201).UInt8(6).UInt8(0x40).UInt8(0x02).Bytes, TWKSRecord{"192.0.2.1", 6, "\x40\x02"},
       ""},
      {13, TPacket().UInt8(3).Raw("x86").UInt8(5).Raw("Linux").Bytes, THINFORecord{"x86", "Linux"}, ""},
      {14, TPacket().Labels("owner.example.com").Labels("errors.example.com").Bytes,
       TMINFORecord{"owner.example.com", "errors.example.com"}, ""},
      {16, TPacket().UInt8(6).Raw("v=spf1").UInt8(4).Raw("-all").Bytes, TTextRecord{{"v=spf1", "-all"}}, ""},
      {28, std::string(16, '\x01'), std::monostate{}, ""},
  };
  for (const Case& c : cases) {
    TPacket packet = ReplyStart(kId, 0x8180, 1, 1, 0, 0);
    packet.Pointer(12).RecordBody(c.type, 1, c.data);
    TQueryResult result = ParseDNSReply(packet.Bytes, kId, kMXQueryLength);
    ASSERT_EQ(result.Records.size(), 1u) << c.type;
    EXPECT_EQ(result.Records[0].RecordType, c.type);
    EXPECT_EQ(result.Records[0].RData, c.data) << c.type;
    EXPECT_EQ(result.Records[0].Data, c.parsed) << c.type;
    EXPECT_EQ(RecordText(result.Records[0]), c.text) << c.type;
  }
}

// A reply that ends right after its header parses to an empty result even though it counts
// answers, unlike a reply cut partway into a counted record, which fails in the failure cases
// below.
TEST(DNSReplyTest, RepliesWithoutRecordsSucceedEmpty) {
  // A bare header, even one announcing records, and a reply with no records.
  TPacket bareHeader;
  bareHeader.Header(kId, 0x8180, 1, 2, 0, 0);
  EXPECT_EQ(ParseDNSReply(bareHeader.Bytes, kId, kDNSHeaderSize), TQueryResult{});
  EXPECT_EQ(ParseDNSReply(ReplyStart(kId, 0x8180, 1, 0, 0, 0).Bytes, kId, kMXQueryLength), TQueryResult{});
}

// Both replies are parsed with the header size as query length, so the parser must step over every
// question the header counts, two or none, to reach the single MX answer.
TEST(DNSReplyTest, RecordsStartAfterEveryQuestion) {
  TPacket twoQuestions = ReplyStart(kId, 0x8180, 2, 1, 0, 0);
  twoQuestions.Question("example.com", 1).Raw(testing::MXAnswer(5, "mx"));
  TPacket noQuestion;
  noQuestion.Header(kId, 0x8180, 0, 1, 0, 0)
      .Labels("example.com")
      .RecordBody(15, 300, TPacket().UInt16(5).Labels("mx").Bytes);
  for (const std::string& reply : {twoQuestions.Bytes, noQuestion.Bytes}) {
    TQueryResult result = ParseDNSReply(reply, kId, kDNSHeaderSize);
    ASSERT_EQ(result.Records.size(), 1u);
    EXPECT_EQ(result.Records[0].Name, "example.com");
    EXPECT_EQ(result.Records[0].Data, (TResultRecord::TData{TMXRecord{5, "mx"}}));
  }
}

TEST(DNSReplyTest, FailuresCarryTheirTexts) {
  auto withMX = [](unsigned flags) {
    TPacket packet = ReplyStart(kId, flags, 1, 1, 0, 0);
    return packet.Pointer(12).RecordBody(15, 300, TPacket().UInt16(10).Labels("mx").Bytes).Bytes;
  };
  // Owner and body are raw bytes, so malformed names and record headers can be placed exactly
  // where the first answer begins.
  auto withRecord = [](std::string_view owner, std::string_view body) {
    TPacket packet = ReplyStart(kId, 0x8180, 1, 1, 0, 0);
    return packet.Raw(owner).Raw(body).Bytes;
  };
  // Records start right after the one question, so a pointer to recordStart points at the owner
  // name being read, which is how the two loop cases are built.
  const size_t recordStart = kMXQueryLength;
  std::string longName;
  // Five labels of 63 bytes, each after its length byte, make 320 bytes before the closing zero,
  // beyond the 255-byte limit.
  for (int label = 0; label < 5; ++label) longName += std::string(1, '\x3F') + std::string(63, 'a');
  // A valid one-MX reply; its prefixes give the truncated cases, and its record part, from
  // recordStart on, is reused after other headers.
  std::string mx = withMX(0x8180);
  // The id case shows the expected id in decimal, kId being 4660; only the flags differ among the
  // rcode cases, whose low four bits give codes 1 to 5 their own texts and others one shared text;
  // four bytes already suffice to report an rcode while three do not; and the A-record case,
  // followed by a whole MX record, shows a record's data is bounded by its own length, not by the
  // end of the packet.
  struct Case {
    const char* label;
    std::string reply;
    size_t queryLength;
    std::string error;
  } cases[] = {
      {"other id", ReplyStart(0x4321, 0x8180, 1, 0, 0, 0).Bytes, kMXQueryLength, "Invalid Header Id 4660"},
      {"rcode 1", withMX(0x8181), kMXQueryLength, "DNS Server Reports Query Format Error"},
      {"rcode 2", withMX(0x8182), kMXQueryLength, "DNS Server Reports Query Server Error"},
      {"rcode 3", withMX(0x8183), kMXQueryLength, "DNS Server Reports Query Name Error"},
      {"rcode 4", withMX(0x8184), kMXQueryLength, "DNS Server Reports Query Not Implemented Error"},
      {"rcode 5", withMX(0x8185), kMXQueryLength, "DNS Server Reports Query Refused Error"},
      {"rcode 6", withMX(0x8186), kMXQueryLength, "Server Returned Unknown Error"},
      {"rcode 15", withMX(0x818F), kMXQueryLength, "Server Returned Unknown Error"},
      {"rcode in a short reply", "\x12\x34\x81\x83"s, kMXQueryLength, "DNS Server Reports Query Name Error"},
      {"empty", "", kMXQueryLength, "Received Packet is too small. Less than 12 bytes 29"},
      {"one byte", "\x12", kMXQueryLength, "Received Packet is too small. Less than 12 bytes 29"},
      {"three bytes", "\x12\x34\x81", kMXQueryLength, "Received Packet is too small. Less than 12 bytes 29"},
      {"eleven bytes", mx.substr(0, 11), kMXQueryLength, "Received Packet is too small. Less than 12 bytes 29"},
      {"shorter than query", mx.substr(0, 20), kMXQueryLength, "Received Packet is too small. Less than 12 bytes 30"},
      {"label past end", TPacket().Header(kId, 0x8180, 1, 1, 0, 0).UInt8(7).Raw("exa").Bytes, kDNSHeaderSize,
       "Invalid Packet Size 3"},
      {"pointer past end", withRecord("\xFF\xFF"sv, ""), kMXQueryLength, "Invalid Packet Size 3"},
      {"pointer cut", withRecord("\xC0"sv, ""), kMXQueryLength, "Invalid Packet Size 3"},
      {"pointer to itself", withRecord(TPacket().Pointer(recordStart).Bytes, TPacket().RecordBody(1, 1, "abcd").Bytes),
       kMXQueryLength, "Malformed DNS reply: compression pointers form a loop"},
      {"two pointers in a ring",
       withRecord(TPacket().Pointer(recordStart + 2).Pointer(recordStart).Bytes,
                  TPacket().RecordBody(1, 1, "abcd").Bytes),
       kMXQueryLength, "Malformed DNS reply: compression pointers form a loop"},
      {"name too long", withRecord(longName + '\0', TPacket().RecordBody(1, 1, "abcd").Bytes), kMXQueryLength,
       "Malformed DNS reply: name longer than 255 bytes"},
      {"reserved label type", withRecord("\x40\x01"sv, ""), kMXQueryLength, "Malformed DNS reply: unknown label type"},
      {"rdata cut", mx.substr(0, mx.size() - 2), kMXQueryLength,
       "Malformed DNS reply: record data runs past the end of the packet"},
      {"fewer records than counted", ReplyStart(kId, 0x8180, 1, 2, 0, 0).Raw(mx.substr(recordStart)).Bytes,
       kMXQueryLength, "Malformed DNS reply: field runs past the end of the packet"},
      {"A data too short",
       withRecord("\xC0\x0C"sv, TPacket().RecordBody(1, 1, "\x01\x02"sv).Raw(mx.substr(recordStart)).Bytes),
       kMXQueryLength, "Malformed DNS reply: field runs past the end of the packet"},
      {"MX name beyond its data",
       withRecord("\xC0\x0C"sv,
                  TPacket().UInt16(15).UInt16(1).UInt32(1).UInt16(4).UInt16(10).UInt8(5).Raw("mx.example").Bytes),
       kMXQueryLength, "Invalid Packet Size 3"},
  };
  // Every case must throw; one that parses compares as "(parsed)" and fails under its label.
  for (const Case& c : cases) EXPECT_EQ(ParseError(c.reply, c.queryLength), c.error) << c.label;
}

}  // namespace
}  // namespace mailwick
