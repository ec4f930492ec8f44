/*
 * Turns a name and a set of record types into a DNS query packet, and turns a reply packet back
 * into a TQueryResult, without any I/O. Building goes from name to labels to their length-prefixed
 * wire form, with one question per type after a fixed header. Parsing checks the header's ID,
 * RCODE and size, then walks a TReplyReader over the questions and every record. Each record gets
 * a second reader fenced to its RDATA, which ParseRecordData reads by wire type. Any bounds breach
 * or bad label throws TDNSResolverError, so a partly parsed result is never returned.
 */
#include "delivery/dns_packet.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/text.h"

namespace mailwick {

namespace {

// Writes big-endian (network order), high byte first: 0x0100 appends 0x01 and then 0x00.
void AppendUInt16(std::string& packet, uint16_t value) {
  packet += static_cast<char>(value >> 8);
  packet += static_cast<char>(value & 0xFF);
}

[[noreturn]] void FailInvalidName(std::string_view name) {
  throw TDNSResolverError("Invalid Domain Name \"" + std::string(name) + "\"");
}

// The labels of a name in wire form, ended by the root's zero byte. One
// trailing dot (a fully qualified name) is allowed; an empty name is the root.
std::string EncodeName(std::string_view name, const std::vector<std::string>& labels) {
  std::string encoded;
  for (const std::string& label : labels) {
    // Empty labels, as from two dots in a row, and labels over 63 bytes are refused, because the
    // length byte's top two bits are kept for pointers.
    if (label.empty() || label.size() > kDNSMaxLabelLength) FailInvalidName(name);
    encoded += static_cast<char>(label.size());
    encoded += label;
  }
  // The 255-byte limit is checked after the root's zero byte is added, so that byte counts too.
  encoded += '\0';
  if (encoded.size() > kDNSMaxNameLength) FailInvalidName(name);
  return encoded;
}

std::vector<std::string> NameLabels(std::string_view name) {
  // Only one trailing dot is dropped, so "." and "" both become the root with no labels, which
  // EncodeName writes as a single zero byte.
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty()) return {};
  return SplitText(name, '.');
}

std::string QuestionName(std::string_view name, TQueryType type) {
  std::vector<std::string> labels = NameLabels(name);
  if (type == TQueryType::PTR && name.find("in-addr") == std::string_view::npos) {
    std::reverse(labels.begin(), labels.end());
    labels.push_back("in-addr");
    labels.push_back("arpa");
  }
  return EncodeName(name, labels);
}

[[noreturn]] void FailMalformed(const char* what) {
  throw TDNSResolverError(std::string("Malformed DNS reply: ") + what);
}

[[noreturn]] void FailLabelPastEnd() { throw TDNSResolverError("Invalid Packet Size 3"); }

// Reads fields of the reply between a position and an end (the end of the
// reply, or of one record's RDATA); a field that would cross the end fails.
// Names may point anywhere in the whole reply.
class TReplyReader {
 public:
  // Position starts at or before End, and every advance is checked by Need first, so Remaining()
  // never wraps below zero.
  TReplyReader(std::string_view reply, size_t position, size_t end) : Reply(reply), Position(position), End(end) {}

  size_t Offset() const { return Position; }
  size_t Remaining() const { return End - Position; }

  void Skip(size_t count) {
    Need(count);
    Position += count;
  }

  uint8_t ReadUInt8() {
    Need(1);
    return Byte(Position++);
  }

  uint16_t ReadUInt16() {
    Need(2);
    // Big-endian: the bytes 0x01 0x02 read as 258.
    uint16_t value = static_cast<uint16_t>(Byte(Position) << 8 | Byte(Position + 1));
    Position += 2;
    return value;
  }

  uint32_t ReadUInt32() {
    uint32_t high = ReadUInt16();
    // The high half is read first, so the bytes 00 00 01 00 give 256.
    return high << 16 | ReadUInt16();
  }

  std::string ReadBytes(size_t count) {
    Need(count);
    std::string bytes(Reply.substr(Position, count));
    Position += count;
    return bytes;
  }

  // <character-string>: a length byte and that many bytes.
  std::string ReadCharacterString() { return ReadBytes(ReadUInt8()); }

  std::string ReadAddress() {
    std::string address;
    for (int part = 0; part < 4; ++part) {
      if (part > 0) address += '.';
      address += std::to_string(ReadUInt8());
    }
    return address;
  }

  // Labels joined with "." up to a zero byte or the end of the data. After a
  // compression pointer, reading goes on at its target anywhere in the reply
  // and this reader resumes right after the first pointer met.
  std::string ReadName() {
    std::string name;
    size_t position = Position;
    size_t end = End;
    std::optional<size_t> resume;
    int pointers = 0;
    size_t wireLength = 1;  // the root's zero byte
    // The loop also stops when the data ends without a zero byte, and the labels read so far are
    // then returned.
    while (position < end) {
      uint8_t length = Byte(position);
      // A length byte whose top two bits are 11 marks a pointer, a 14-bit offset from the reply's
      // start. For example, the bytes C0 0C point to offset 12, just past the header.
      if ((length & 0xC0) == 0xC0) {
        if (end - position < 2) FailLabelPastEnd();
        size_t target = static_cast<size_t>(length & 0x3F) << 8 | Byte(position + 1);
        // Only the first pointer decides where this reader resumes; later pointers only move the
        // cursor.
        if (!resume) resume = position + 2;
        // Counting pointers bounds the walk even when a pointer targets itself or an earlier
        // pointer.
        if (++pointers > kDNSMaxCompressionPointers) FailMalformed("compression pointers form a loop");
        if (target >= Reply.size()) FailLabelPastEnd();
        position = target;
        // A pointer's target may lie outside the RDATA fence, so the bound widens to the whole
        // reply.
        end = Reply.size();
        continue;
      }
      // Top bits of 01 or 10 are label types this reader does not handle.
      if (length & 0xC0) FailMalformed("unknown label type");
      ++position;
      if (length == 0) break;
      if (length > end - position) FailLabelPastEnd();
      // The wire length counts each length byte plus its label: "mx.example.com" is 1+3, 1+8 and
      // 1+4, plus the root's 1, which makes 16.
      wireLength += 1 + length;
      if (wireLength > kDNSMaxNameLength) FailMalformed("name longer than 255 bytes");
      if (!name.empty()) name += '.';
      name.append(Reply.substr(position, length));
      position += length;
    }
    // Without a pointer, the reader stands just past the zero byte, or at the end of the data.
    Position = resume ? *resume : position;
    return name;
  }

 private:
  uint8_t Byte(size_t index) const { return static_cast<uint8_t>(Reply[index]); }

  void Need(size_t count) const {
    if (count > Remaining()) FailMalformed("field runs past the end of the packet");
  }

  std::string_view Reply;
  size_t Position;
  size_t End;
};

// The reader is fenced to one RDATA, so a fixed field that runs past RDLENGTH throws. Bytes left
// unread are skipped by the caller. Names inside the RDATA may still point anywhere in the reply.
TResultRecord::TData ParseRecordData(uint16_t type, TReplyReader& data) {
  switch (static_cast<TQueryType>(type)) {
    case TQueryType::A:
      return TARecord{data.ReadAddress()};
    case TQueryType::NS:
      return TNSRecord{data.ReadName()};
    case TQueryType::CNAME:
      return TNAMERecord{data.ReadName()};
    case TQueryType::SOA: {
      TSOARecord soa;
      soa.MName = data.ReadName();
      soa.RName = data.ReadName();
      soa.Serial = data.ReadUInt32();
      soa.Refresh = data.ReadUInt32();
      soa.Retry = data.ReadUInt32();
      soa.Expire = data.ReadUInt32();
      soa.Minimum = data.ReadUInt32();
      return soa;
    }
    case TQueryType::WKS: {
      TWKSRecord wks;
      wks.Address = data.ReadAddress();
      wks.Protocol = data.ReadUInt8();
      // The bitmap is whatever RDATA remains after the address and the protocol.
      wks.BitMap = data.ReadBytes(data.Remaining());
      return wks;
    }
    case TQueryType::PTR:
      return TPTRRecord{data.ReadName()};
    case TQueryType::HINFO: {
      THINFORecord info;
      info.CPU = data.ReadCharacterString();
      info.OS = data.ReadCharacterString();
      return info;
    }
    case TQueryType::MINFO: {
      TMINFORecord info;
      info.RMailBox = data.ReadName();
      info.EMailBox = data.ReadName();
      return info;
    }
    case TQueryType::MX: {
      TMXRecord mx;
      mx.Preference = data.ReadUInt16();
      mx.Exchange = data.ReadName();
      return mx;
    }
    // A TXT record holds character-strings until its RDATA is used up, so an empty RDATA gives no
    // texts.
    case TQueryType::TXT: {
      TTextRecord text;
      while (data.Remaining() > 0) text.Texts.push_back(data.ReadCharacterString());
      return text;
    }
    // Every other type, including MD, MF, MB, MG, MR and Null, keeps only its raw RDATA.
    default:
      return std::monostate{};
  }
}

// Records arrive in section order, so the index alone picks the section. With 2 answers and 1
// authority, indices 0 and 1 are Answer, 2 is Authority, and 3 onward are Additional.
TRecordSection SectionOf(size_t index, size_t answers, size_t authorities) {
  if (index < answers) return TRecordSection::Answer;
  if (index < answers + authorities) return TRecordSection::Authority;
  return TRecordSection::Additional;
}

// No bounds check is made here: callers first make sure that offset+1 lies inside bytes.
uint16_t UInt16At(std::string_view bytes, size_t offset) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[offset]) << 8 | static_cast<uint8_t>(bytes[offset + 1]));
}

}  // namespace

std::string BuildDNSQuery(uint16_t id, const std::set<TQueryType>& types, bool recursionDesired,
                          std::string_view name) {
  if (types.empty()) throw TDNSResolverError("Invalid Query Count 0");
  std::string packet;
  AppendUInt16(packet, id);
  AppendUInt16(packet, recursionDesired ? kDNSFlagRecursionDesired : 0);
  AppendUInt16(packet, static_cast<uint16_t>(types.size()));
  // ANCOUNT, NSCOUNT and ARCOUNT, which are all zero in a query.
  packet.append(6, '\0');
  // A std::set iterates in ascending wire code, so {MX, A} asks for A first and then MX.
  for (TQueryType type : types) {
    packet += QuestionName(name, type);
    AppendUInt16(packet, static_cast<uint16_t>(type));
    AppendUInt16(packet, kDNSClassIN);
  }
  return packet;
}

// Codes 1 to 5 are the RFC 1035 RCODEs; any other value gets the generic text.
std::string DNSReplyCodeText(unsigned replyCode) {
  switch (replyCode) {
    case 1:
      return "DNS Server Reports Query Format Error";
    case 2:
      return "DNS Server Reports Query Server Error";
    case 3:
      return "DNS Server Reports Query Name Error";
    case 4:
      return "DNS Server Reports Query Not Implemented Error";
    case 5:
      return "DNS Server Reports Query Refused Error";
    default:
      return "Server Returned Unknown Error";
  }
}

TQueryResult ParseDNSReply(std::string_view reply, uint16_t queryId, size_t queryLength) {
  // The ID is checked before the RCODE and the size, so once two bytes exist, a mismatching ID is
  // the failure reported.
  if (reply.size() >= 2 && UInt16At(reply, 0) != queryId)
    throw TDNSResolverError("Invalid Header Id " + std::to_string(queryId));
  if (reply.size() >= 4) {
    // The RCODE is the low four bits of the header's fourth byte.
    unsigned replyCode = static_cast<uint8_t>(reply[3]) & 0x0F;
    if (replyCode != 0) throw TDNSResolverError(DNSReplyCodeText(replyCode));
  }
  if (reply.size() < kDNSHeaderSize) throw TDNSResolverError("Received Packet is too small. Less than 12 bytes 29");
  // A reply echoes the question, so it cannot be shorter than the query that was sent.
  if (reply.size() < queryLength) throw TDNSResolverError("Received Packet is too small. Less than 12 bytes 30");

  size_t questions = UInt16At(reply, 4);
  size_t answers = UInt16At(reply, 6);
  size_t authorities = UInt16At(reply, 8);
  size_t additionals = UInt16At(reply, 10);
  size_t total = answers + authorities + additionals;
  TQueryResult result;
  // With no records the question is never read, so QuestionName stays empty and QuestionType and
  // QuestionClass stay zero.
  if (total == 0 || reply.size() == kDNSHeaderSize) return result;

  TReplyReader reader(reply, kDNSHeaderSize, reply.size());
  // The first question is the one we asked; any further ones are skipped so
  // that the records are read from where they really begin.
  for (size_t question = 0; question < questions; ++question) {
    std::string name = reader.ReadName();
    uint16_t type = reader.ReadUInt16();
    uint16_t recordClass = reader.ReadUInt16();
    if (question == 0) {
      result.QuestionName = std::move(name);
      result.QuestionType = type;
      result.QuestionClass = recordClass;
    }
  }
  for (size_t index = 0; index < total; ++index) {
    TResultRecord record;
    record.Section = SectionOf(index, answers, authorities);
    record.Name = reader.ReadName();
    record.RecordType = reader.ReadUInt16();
    record.RecordClass = reader.ReadUInt16();
    record.TTL = reader.ReadUInt32();
    uint16_t dataLength = reader.ReadUInt16();
    // This is checked before the fenced reader is built, so that reader's end never passes the end
    // of the reply.
    if (dataLength > reader.Remaining()) FailMalformed("record data runs past the end of the packet");
    TReplyReader data(reply, reader.Offset(), reader.Offset() + dataLength);
    record.RData = std::string(reply.substr(reader.Offset(), dataLength));
    record.Data = ParseRecordData(record.RecordType, data);
    // The outer reader moves on by exactly RDLENGTH, however much the parse used, which keeps the
    // next record aligned.
    reader.Skip(dataLength);
    result.Records.push_back(std::move(record));
  }
  return result;
}

}  // namespace mailwick
