#include "message/codecs.h"

#include <array>
#include <cstdint>

namespace mailwick {

namespace {

constexpr char Base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char HexDigits[] = "0123456789ABCDEF";
constexpr size_t QuotedPrintableLineLength = 76;

constexpr std::array<int8_t, 256> MakeBase64Values() {
  std::array<int8_t, 256> values{};
  for (auto& value : values) value = -1;
  for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(Base64Alphabet[i])] = static_cast<int8_t>(i);
  return values;
}
constexpr std::array<int8_t, 256> Base64Values = MakeBase64Values();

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
  text.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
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
    if (c == '=') break;
    int value = Base64Values[static_cast<unsigned char>(c)];
    if (value < 0) continue;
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
    if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      text += "\r\n";
      lineLength = 0;
      ++i;
      continue;
    }
    auto byte = static_cast<unsigned char>(c);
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

std::string QuotedPrintableDecode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    bool hasBreak = end != std::string_view::npos;
    if (!hasBreak) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
    bool soft = !line.empty() && line.back() == '=';
    if (soft) line.remove_suffix(1);
    for (size_t i = 0; i < line.size(); ++i) {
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
    if (!soft) bytes += "\r\n";
    start = end + 1;
  }
  return bytes;
}

}  // namespace mailwick
