#include "message/encoded_words.h"

#include <optional>

#include "message/codecs.h"

namespace mailwick {

namespace {

struct TEncodedWord {
  size_t End = 0;  // one past the closing "?="
  std::string Bytes;
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The "Q" encoding of RFC 2047 4.2: like quoted-printable, but "_" is a blank.
std::string DecodeQ(std::string_view text) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_') {
      bytes += ' ';
    } else if (text[i] == '=' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      bytes += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return bytes;
}

bool IsTokenChar(char c) {
  return static_cast<unsigned char>(c) > ' ' && static_cast<unsigned char>(c) < 127 && c != '?';
}

// An encoded word starting at `start` (which holds "=?"), or nothing.
std::optional<TEncodedWord> ReadEncodedWord(std::string_view value, size_t start) {
  size_t charsetEnd = start + 2;
  while (charsetEnd < value.size() && IsTokenChar(value[charsetEnd])) ++charsetEnd;
  if (charsetEnd == start + 2 || charsetEnd + 3 > value.size() || value[charsetEnd] != '?' ||
      value[charsetEnd + 2] != '?')
    return std::nullopt;
  char encoding = value[charsetEnd + 1];
  size_t textStart = charsetEnd + 3;
  size_t textEnd = textStart;
  while (textEnd < value.size() && IsTokenChar(value[textEnd])) ++textEnd;
  if (textEnd + 1 >= value.size() || value[textEnd] != '?' || value[textEnd + 1] != '=') return std::nullopt;
  std::string_view text = value.substr(textStart, textEnd - textStart);
  TEncodedWord word;
  word.End = textEnd + 2;
  if (encoding == 'B' || encoding == 'b')
    word.Bytes = Base64Decode(text);
  else if (encoding == 'Q' || encoding == 'q')
    word.Bytes = DecodeQ(text);
  else
    return std::nullopt;
  return word;
}

}  // namespace

std::string DecodeHeaderWords(std::string_view value) {
  std::string result;
  result.reserve(value.size());
  size_t position = 0;
  size_t pendingBlanksFrom = std::string::npos;  // blanks after a decoded word, held back
  while (position < value.size()) {
    if (value[position] == '=' && position + 1 < value.size() && value[position + 1] == '?') {
      if (auto word = ReadEncodedWord(value, position)) {
        if (pendingBlanksFrom != std::string::npos) result.resize(pendingBlanksFrom);
        result += word->Bytes;
        position = word->End;
        pendingBlanksFrom = result.size();
        while (position < value.size() && (value[position] == ' ' || value[position] == '\t' ||
                                          value[position] == '\r' || value[position] == '\n'))
          result += value[position++];
        continue;
      }
    }
    pendingBlanksFrom = std::string::npos;
    result += value[position++];
  }
  return result;
}

}  // namespace mailwick
