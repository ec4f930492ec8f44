// RFC 2047 encoded words in header values ("=?charset?B?...?=" and
// "=?charset?Q?...?="). Decoding yields the bytes of the word's character set
// unchanged, and encoding labels bytes with the character set it is given:
// Mailwick keeps text as bytes and converts no character sets.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mailwick {

// Replaces every well-formed encoded word by its decoded bytes; white space
// between two adjacent encoded words is dropped (RFC 2047 6.2). Text that only
// resembles an encoded word (unknown encoding, no closing "?=") stays as it is.
std::string DecodeHeaderWords(std::string_view value);

// The character set and encoding the header generator labels non-ASCII
// header text with. Mailwick's hosts write headers in ISO-8859-1 with "Q",
// which keeps Latin text readable in the raw file.
struct THeaderCharSet {
  std::string_view Name;
  char Encoding;  // 'Q' or 'B'
};
inline constexpr THeaderCharSet kHeaderCharSet{"ISO-8859-1", 'Q'};

// The longest encoded word RFC 2047 2 allows.
inline constexpr size_t kMaxEncodedWordLength = 75;

// Whether a header value must be written as encoded words: it holds a byte
// outside printable US-ASCII (blank and TAB allowed), or text that a reader
// would take for an encoded word.
bool NeedsHeaderEncoding(std::string_view value);

// `value` unchanged when it needs no encoding. Otherwise every run of
// blank-separated words that needs it becomes encoded words (the blanks
// inside the run encoded with it, so they survive decoding), each at most 75
// characters, the plain words around the run left as they are.
std::string EncodeHeaderWords(std::string_view value, THeaderCharSet charSet = kHeaderCharSet);

// A display name as encoded words from its first to its last character,
// quoting and escaping nothing: the encoded form is a valid phrase of an
// address (RFC 2047 5(3)) whatever the name holds. Unchanged when no
// encoding is needed.
std::string EncodeHeaderPhrase(std::string_view name, THeaderCharSet charSet = kHeaderCharSet);

}  // namespace mailwick
