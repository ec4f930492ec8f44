// What a DNS look-up produces: the question echoed by the server and every
// resource record of the reply as one flat list (answers, then authority,
// then additional records), each with its RDATA parsed by its kind
// (RFC 1035 section 3.3). Plain values, so a parsed reply can be copied,
// compared and handed between threads freely.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace mailwick {

// Query types with their wire codes (RFC 1035 3.2.2, 3.2.3).
enum class TQueryType : uint16_t {
  A = 1,
  NS = 2,
  MD = 3,
  MF = 4,
  CNAME = 5,
  SOA = 6,
  MB = 7,
  MG = 8,
  MR = 9,
  Null = 10,
  WKS = 11,
  PTR = 12,
  HINFO = 13,
  MINFO = 14,
  MX = 15,
  TXT = 16,
  All = 255,
};

// Every failure of a look-up: the message is the text the callers log or show.
class TDNSResolverError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TARecord {
  std::string Address;  // "%d.%d.%d.%d"
  bool operator==(const TARecord&) const = default;
};

struct TNSRecord {
  std::string HostName;
  bool operator==(const TNSRecord&) const = default;
};

// CNAME: the alias target.
struct TNAMERecord {
  std::string HostName;
  bool operator==(const TNAMERecord&) const = default;
};

struct TSOARecord {
  std::string MName;  // primary name server
  std::string RName;  // mailbox of the zone's administrator
  uint32_t Serial = 0;
  uint32_t Refresh = 0;
  uint32_t Retry = 0;
  uint32_t Expire = 0;
  uint32_t Minimum = 0;
  bool operator==(const TSOARecord&) const = default;
};

struct TWKSRecord {
  std::string Address;  // "%d.%d.%d.%d"
  uint8_t Protocol = 0;
  std::string BitMap;  // raw bytes, one bit per port
  bool operator==(const TWKSRecord&) const = default;
};

struct TPTRRecord {
  std::string HostName;
  bool operator==(const TPTRRecord&) const = default;
};

struct THINFORecord {
  std::string CPU;
  std::string OS;
  bool operator==(const THINFORecord&) const = default;
};

struct TMINFORecord {
  std::string RMailBox;  // responsible for the list
  std::string EMailBox;  // receives its errors
  bool operator==(const TMINFORecord&) const = default;
};

struct TMXRecord {
  uint16_t Preference = 0;
  std::string Exchange;  // "" for the root name, the "null MX" of RFC 7505
  bool operator==(const TMXRecord&) const = default;
};

struct TTextRecord {
  std::vector<std::string> Texts;  // its character-strings, in order
  bool operator==(const TTextRecord&) const = default;
};

// Where in the reply a record stood; the mail-exchanger choice trusts only answers.
enum class TRecordSection { Answer, Authority, Additional };

// One resource record. `Data` holds the parsed RDATA for the kinds above and
// std::monostate for every other type, which keeps only its raw RDATA.
struct TResultRecord {
  using TData = std::variant<std::monostate, TARecord, TNSRecord, TNAMERecord, TSOARecord, TWKSRecord, TPTRRecord,
                             THINFORecord, TMINFORecord, TMXRecord, TTextRecord>;

  uint16_t RecordType = 0;  // wire code; not limited to TQueryType's values
  uint16_t RecordClass = 0;
  std::string Name;
  uint32_t TTL = 0;
  std::string RData;  // raw bytes; its size is RDLENGTH
  TRecordSection Section = TRecordSection::Answer;
  TData Data;
  bool operator==(const TResultRecord&) const = default;
};

struct TQueryResult {
  std::string QuestionName;
  uint16_t QuestionType = 0;
  uint16_t QuestionClass = 0;
  std::vector<TResultRecord> Records;
  bool operator==(const TQueryResult&) const = default;
};

// The record's "text": the host of an MX (its exchange), NS, CNAME or PTR
// record, the address of an A record, and "" for every other kind.
std::string RecordText(const TResultRecord& record);

}  // namespace mailwick
