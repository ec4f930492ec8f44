/*
 * Reads and writes the encoded words of header values. Decoding scans for "=?", lets
 * ReadEncodedWord parse one word and decode it with Base64Decode or DecodeQ, and drops white space
 * between neighbouring words; anything that fails to parse is copied as it stands. Encoding splits
 * a value into words and blank runs and groups neighbouring words that need encoding into one run.
 * EncodedWords then cuts each run into words that fit the 75-character limit. No character sets
 * are converted: bytes go in and come out as they are.
 */
#include "message/encoded_words.h"

#include <optional>
#include <vector>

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
  // Excludes blanks, control bytes, non-ASCII bytes and "?", so a word's charset and text end at
  // the next "?" and a word never spans white space.
  return static_cast<unsigned char>(c) > ' ' && static_cast<unsigned char>(c) < 127 && c != '?';
}

// An encoded word starting at `start` (which holds "=?"), or nothing.
std::optional<TEncodedWord> ReadEncodedWord(std::string_view value, size_t start) {
  size_t charsetEnd = start + 2;
  while (charsetEnd < value.size() && IsTokenChar(value[charsetEnd])) ++charsetEnd;
  // Requires a non-empty charset followed by "?", one encoding character and another "?"; the
  // length test keeps value[charsetEnd + 2] in range.
  if (charsetEnd == start + 2 || charsetEnd + 3 > value.size() || value[charsetEnd] != '?' ||
      value[charsetEnd + 2] != '?')
    return std::nullopt;
  char encoding = value[charsetEnd + 1];
  size_t textStart = charsetEnd + 3;
  size_t textEnd = textStart;
  while (textEnd < value.size() && IsTokenChar(value[textEnd])) ++textEnd;
  // The text must be closed by "?=" exactly where the token characters stop; "=?a?Q?b c?=" fails
  // because the blank ends the text before "?=".
  if (textEnd + 1 >= value.size() || value[textEnd] != '?' || value[textEnd + 1] != '=') return std::nullopt;
  std::string_view text = value.substr(textStart, textEnd - textStart);
  TEncodedWord word;
  word.End = textEnd + 2;
  // Only B and Q, in either case, are accepted; the charset name is only skipped over.
  if (encoding == 'B' || encoding == 'b')
    word.Bytes = Base64Decode(text);
  else if (encoding == 'Q' || encoding == 'q')
    word.Bytes = DecodeQ(text);
  else
    return std::nullopt;
  return word;
}

bool IsPlainHeaderByte(char c) {
  auto byte = static_cast<unsigned char>(c);
  // CR and LF are not plain, so a value holding a line break needs encoding.
  return (byte >= 33 && byte <= 126) || c == ' ' || c == '\t';
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Characters the "Q" encoding may leave as they are wherever an encoded word
// stands, in a phrase too (RFC 2047 5(3)).
bool IsQLiteral(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '!' || c == '*' ||
         c == '+' || c == '-' || c == '/';
}

// `bytes` as encoded words of at most 75 characters, joined by blanks (which
// a decoder drops between adjacent encoded words).
std::string EncodedWords(std::string_view bytes, THeaderCharSet charSet) {
  const std::string prefix = "=?" + std::string(charSet.Name) + "?" + charSet.Encoding + "?";
  // Room for encoded text in one word after the prefix and the closing "?=": with
  // "=?ISO-8859-1?Q?" (15 characters) that is 75 - 15 - 2 = 58. A prefix too long for the limit
  // falls back to room for one base64 group.
  const size_t room = kMaxEncodedWordLength > prefix.size() + 2 ? kMaxEncodedWordLength - prefix.size() - 2 : 4;
  std::vector<std::string> texts;
  if (charSet.Encoding == 'B' || charSet.Encoding == 'b') {
    // Base64 chunks are a multiple of three bytes, so only the last word carries padding; a room
    // of 58 gives 42 bytes, or 56 characters per word.
    const size_t chunk = room / 4 * 3 == 0 ? 3 : room / 4 * 3;
    for (size_t start = 0; start < bytes.size(); start += chunk) texts.push_back(Base64Encode(bytes.substr(start, chunk)));
  } else {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string text;
    for (char c : bytes) {
      std::string piece;
      if (c == ' ')
        piece = "_";
      else if (IsQLiteral(c))
        piece = std::string(1, c);
      else
        piece = {'=', hex[static_cast<unsigned char>(c) >> 4], hex[static_cast<unsigned char>(c) & 15]};
      // A new word starts when the next piece would pass the room, so an escape is never split;
      // the non-empty test keeps a piece larger than the room from producing an empty word.
      if (!text.empty() && text.size() + piece.size() > room) texts.push_back(std::move(text)), text.clear();
      text += piece;
    }
    if (!text.empty()) texts.push_back(std::move(text));
  }
  std::string result;
  for (const std::string& text : texts) {
    if (!result.empty()) result += ' ';
    result += prefix + text + "?=";
  }
  return result;
}

}  // namespace

bool NeedsHeaderEncoding(std::string_view value) {
  for (char c : value)
    if (!IsPlainHeaderByte(c)) return true;
  // A value made only of plain bytes still needs encoding when it holds "=?", which a decoder
  // could take for the start of an encoded word.
  return value.find("=?") != std::string_view::npos;
}

std::string EncodeHeaderWords(std::string_view value, THeaderCharSet charSet) {
  if (!NeedsHeaderEncoding(value)) return std::string(value);
  // Words and the blank runs between them, in order.
  std::vector<std::string_view> pieces;
  // Splits the value into alternating runs of words and blanks. Each piece is a view into `value`,
  // which is used below to work out offsets.
  for (size_t i = 0; i < value.size();) {
    size_t end = i;
    bool blank = IsBlank(value[i]);
    while (end < value.size() && IsBlank(value[end]) == blank) ++end;
    pieces.push_back(value.substr(i, end - i));
    i = end;
  }
  auto needsEncoding = [&](size_t index) {
    return index < pieces.size() && !IsBlank(pieces[index][0]) && NeedsHeaderEncoding(pieces[index]);
  };
  std::string result;
  for (size_t i = 0; i < pieces.size();) {
    if (!needsEncoding(i)) {
      result += pieces[i++];
      continue;
    }
    // The run goes on over a blank to the next word that needs encoding too.
    size_t last = i;
    while (needsEncoding(last + 2)) last += 2;
    // The run is cut from `value` itself, from the start of its first word to the end of its last,
    // so the blanks inside it are encoded along with it.
    size_t from = static_cast<size_t>(pieces[i].data() - value.data());
    size_t to = static_cast<size_t>(pieces[last].data() - value.data()) + pieces[last].size();
    result += EncodedWords(value.substr(from, to - from), charSet);
    i = last + 1;
  }
  return result;
}

std::string EncodeHeaderPhrase(std::string_view name, THeaderCharSet charSet) {
  if (!NeedsHeaderEncoding(name)) return std::string(name);
  return EncodedWords(name, charSet);
}

std::string DecodeHeaderWords(std::string_view value) {
  std::string result;
  result.reserve(value.size());
  size_t position = 0;
  size_t pendingBlanksFrom = std::string::npos;  // blanks after a decoded word, held back
  while (position < value.size()) {
    if (value[position] == '=' && position + 1 < value.size() && value[position + 1] == '?') {
      if (auto word = ReadEncodedWord(value, position)) {
        // A further encoded word after held-back blanks discards them, while any other character
        // clears the mark and they stay. So "=?x?Q?a?= =?x?Q?b?=" gives "ab", but "=?x?Q?a?= b"
        // gives "a b".
        if (pendingBlanksFrom != std::string::npos) result.resize(pendingBlanksFrom);
        result += word->Bytes;
        position = word->End;
        pendingBlanksFrom = result.size();
        // Blanks and line breaks after a word are copied now and taken back if another word
        // follows.
        while (position < value.size() && (value[position] == ' ' || value[position] == '\t' ||
                                          value[position] == '\r' || value[position] == '\n'))
          result += value[position++];
        continue;
      }
    }
    // This also covers an "=?" that did not parse as a word; it is copied as text.
    pendingBlanksFrom = std::string::npos;
    result += value[position++];
  }
  return result;
}

}  // namespace mailwick
