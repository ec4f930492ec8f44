/*
 * Encodes and decodes bytes for mail transfer: base64 and quoted-printable work over whole
 * strings, and uuencode and xxencode work one data line at a time. All functions are free and keep
 * no state; the only shared data are the constant alphabets and the reverse base64 table built at
 * compile time. The decoders skip, keep or zero characters they do not recognise rather than
 * failing. The UU and XX codecs share every routine and differ only in the character mapping
 * chosen by UUCharacter and UUValue.
 */
#include "message/codecs.h"

#include <array>
#include <cstdint>

namespace mailwick {

namespace {

constexpr char Base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char HexDigits[] = "0123456789ABCDEF";
constexpr size_t QuotedPrintableLineLength = 76;

// Reverse lookup from a byte to its six-bit base64 value, with -1 for every byte outside the
// alphabet; Base64Decode relies on the -1 to skip line breaks and other noise.
constexpr std::array<int8_t, 256> MakeBase64Values() {
  std::array<int8_t, 256> values{};
  for (auto& value : values) value = -1;
  for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(Base64Alphabet[i])] = static_cast<int8_t>(i);
  return values;
}
constexpr std::array<int8_t, 256> Base64Values = MakeBase64Values();

// Value of one hexadecimal digit in either case, or -1, which callers treat as "no escape here".
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string text;
  // Four output characters per started group of three bytes, so 4 input bytes reserve (4 + 2) / 3
  // * 4 = 8.
  text.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Whole three-byte groups: each 24-bit group is split into four six-bit indexes, most
  // significant first.
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                     static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                     static_cast<unsigned char>(bytes[i + 2]);
    text += Base64Alphabet[(group >> 18) & 63];
    text += Base64Alphabet[(group >> 12) & 63];
    text += Base64Alphabet[(group >> 6) & 63];
    text += Base64Alphabet[group & 63];
  }
  size_t rest = bytes.size() - i;
  // One or two leftover bytes are zero-padded to a group. One byte gives two characters and "==",
  // two bytes give three characters and "=". For example "M" (0x4D) gives indexes 19 and 16, so
  // "TQ==".
  if (rest > 0) {
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    text += Base64Alphabet[(group >> 18) & 63];
    text += Base64Alphabet[(group >> 12) & 63];
    text += rest == 2 ? Base64Alphabet[(group >> 6) & 63] : '=';
    text += '=';
  }
  return text;
}

std::string Base64Decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  uint32_t bits = 0;
  int bitCount = 0;
  for (char c : text) {
    // Padding ends the data, so anything after the first "=" is ignored.
    if (c == '=') break;
    int value = Base64Values[static_cast<unsigned char>(c)];
    if (value < 0) continue;
    // Bits gather six at a time and a byte is taken as soon as eight are pending. Only the low
    // bitCount bits are still needed, so bits shifted out of the 32-bit word do no harm. "TQ"
    // gives 12 bits: one byte 0x4D, and the four bits left over are dropped.
    bits = (bits << 6) | static_cast<uint32_t>(value);
    bitCount += 6;
    if (bitCount >= 8) {
      bitCount -= 8;
      bytes += static_cast<char>((bits >> bitCount) & 0xFF);
    }
  }
  return bytes;
}

std::string QuotedPrintableEncode(std::string_view bytes) {
  std::string text;
  size_t lineLength = 0;
  // Appends one literal character or one whole "=XX" escape. A soft break goes in first when the
  // piece would pass column 75, so an escape is never split across lines. At 74 characters a
  // 3-character escape would make 77, so "=" CR LF is written first.
  auto append = [&](std::string_view piece) {
    // Leave room for the "=" of a soft break.
    if (lineLength + piece.size() > QuotedPrintableLineLength - 1) {
      text += "=\r\n";
      lineLength = 0;
    }
    text += piece;
    lineLength += piece.size();
  };
  for (size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    // A CR LF pair is copied as a hard break and resets the column; a lone CR or LF falls through
    // and is escaped.
    if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      text += "\r\n";
      lineLength = 0;
      ++i;
      continue;
    }
    auto byte = static_cast<unsigned char>(c);
    // A blank counts as at a line end when it is the last byte or stands right before CR LF; such
    // a blank is escaped so that stripping of trailing white space in transport cannot lose it.
    bool atLineEnd = i + 1 == bytes.size() || (bytes[i + 1] == '\r' && i + 2 < bytes.size() && bytes[i + 2] == '\n');
    bool plain = (byte >= 33 && byte <= 126 && c != '=') || (IsBlank(c) && !atLineEnd);
    if (plain) {
      append(std::string_view(&c, 1));
    } else {
      char escape[3] = {'=', HexDigits[byte >> 4], HexDigits[byte & 15]};
      append(std::string_view(escape, 3));
    }
  }
  return text;
}

// Works line by line at each LF. The <= lets a text that ends in LF run once more on an empty
// line, which then leaves the loop without adding another break.
std::string QuotedPrintableDecode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    bool hasBreak = end != std::string_view::npos;
    if (!hasBreak) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // Drops the CR of CR LF and then the trailing blanks, so a soft "=" followed by padding blanks
    // is still recognised.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
    bool soft = !line.empty() && line.back() == '=';
    if (soft) line.remove_suffix(1);
    for (size_t i = 0; i < line.size(); ++i) {
      // An escape needs two hex digits inside the line; otherwise the "=" and what follows are
      // copied unchanged.
      if (line[i] == '=' && i + 2 < line.size()) {
        int high = HexValue(line[i + 1]), low = HexValue(line[i + 2]);
        if (high >= 0 && low >= 0) {
          bytes += static_cast<char>(high * 16 + low);
          i += 2;
          continue;
        }
      }
      bytes += line[i];
    }
    if (!hasBreak) break;
    // A hard break is written as CR LF whether it came in as CR LF or as a bare LF; a soft break
    // joins the lines.
    if (!soft) bytes += "\r\n";
    start = end + 1;
  }
  return bytes;
}

}  // namespace mailwick

namespace mailwick {

namespace {

constexpr size_t UULineBytes = 45;
constexpr char XXAlphabet[] = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Maps six bits to a character. XX uses its table; UU adds 32, except that zero becomes "`". A
// line count of 45 becomes 'M'.
char UUCharacter(unsigned value, TLineCodec codec) {
  value &= 63;
  if (codec == TLineCodec::XX) return XXAlphabet[value];
  // A zero as "`" rather than a blank, so no line ends in blanks a mail
  // gateway might strip.
  return value == 0 ? '`' : static_cast<char>(value + 32);
}

// The six bits a character stands for, or -1 outside the alphabet.
int UUValue(char c, TLineCodec codec) {
  if (codec == TLineCodec::UU) {
    auto byte = static_cast<unsigned char>(c);
    // Both " " and "`" decode to zero, because (96 - 32) & 63 is 0.
    return byte >= 32 && byte <= 96 ? (byte - 32) & 63 : -1;
  }
  for (int i = 0; i < 64; ++i)
    if (XXAlphabet[i] == c) return i;
  return -1;
}

// Characters a data line needs for `count` bytes: the count character plus four per started group,
// so 45 bytes need 1 + 15 * 4 = 61.
size_t EncodedLength(size_t count) { return 1 + (count + 2) / 3 * 4; }

}  // namespace

std::vector<std::string> UUEncodeLines(std::string_view bytes, TLineCodec codec) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < bytes.size(); start += UULineBytes) {
    std::string_view chunk = bytes.substr(start, UULineBytes);
    // The first character gives the chunk's byte count, which tells the decoder how many bytes of
    // a zero-padded last group to keep.
    std::string line(1, UUCharacter(static_cast<unsigned>(chunk.size()), codec));
    for (size_t i = 0; i < chunk.size(); i += 3) {
      unsigned group = 0;
      // Packs up to three bytes into 24 bits, padding with zero bytes past the chunk end; the
      // padding still produces characters.
      for (size_t j = 0; j < 3; ++j)
        group = group << 8 | (i + j < chunk.size() ? static_cast<unsigned char>(chunk[i + j]) : 0u);
      line += UUCharacter(group >> 18, codec);
      line += UUCharacter(group >> 12, codec);
      line += UUCharacter(group >> 6, codec);
      line += UUCharacter(group, codec);
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string UUDecodeLine(std::string_view line, TLineCodec codec) {
  if (line.empty()) return {};
  int count = UUValue(line[0], codec);
  // A count of zero (the closing line) or a first character outside the alphabet gives no bytes.
  if (count <= 0) return {};
  std::string bytes;
  bytes.reserve(static_cast<size_t>(count));
  // Groups of four characters are read while at least two characters remain and the count is not
  // yet reached.
  for (size_t i = 1; i + 1 < line.size() && bytes.size() < static_cast<size_t>(count); i += 4) {
    unsigned group = 0;
    for (size_t j = 0; j < 4; ++j) {
      // Missing characters at the line end and characters outside the alphabet both count as zero
      // bits.
      int value = i + j < line.size() ? UUValue(line[i + j], codec) : 0;
      group = group << 6 | static_cast<unsigned>(value < 0 ? 0 : value);
    }
    // Stops in the middle of a group once the count is reached, so the padding bytes of the last
    // group are dropped; a count of 1 with four characters gives one byte.
    for (int shift = 16; shift >= 0 && bytes.size() < static_cast<size_t>(count); shift -= 8)
      bytes += static_cast<char>((group >> shift) & 0xFF);
  }
  return bytes;
}

bool IsUULine(std::string_view line, TLineCodec codec) {
  if (line.empty()) return false;
  for (char c : line)
    if (UUValue(c, codec) < 0) return false;
  // The count character may not ask for more than the line carries: a line starting with 'M' (45)
  // must be at least 61 characters long.
  return line.size() >= EncodedLength(static_cast<size_t>(UUValue(line[0], codec)));
}

}  // namespace mailwick
