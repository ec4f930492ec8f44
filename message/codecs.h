// Transfer codecs of RFC 2045 (base64 and quoted-printable), shared by the
// encoded-word decoder of header values and the MIME part reader, and the
// line codecs of uuencoded and xxencoded attachments. Strings are bytes:
// nothing here converts character sets.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mailwick {

// Base64 without line breaks, padded with "=".
std::string Base64Encode(std::string_view bytes);

// Decodes base64 text. Characters outside the alphabet (line breaks, blanks,
// stray punctuation) are skipped as RFC 2045 6.8 asks, decoding stops at the
// first "=", and a missing padding is tolerated; a dangling sixth bit group
// that cannot form a byte is dropped.
std::string Base64Decode(std::string_view text);

// Quoted-printable body encoding: lines of at most 76 characters with soft
// breaks ("=" CR LF), "=" and bytes outside printable ASCII as "=XX", a blank
// or TAB before a line end encoded; CR LF in the input stays a hard break.
std::string QuotedPrintableEncode(std::string_view bytes);

// Decodes quoted-printable text: "=XX" (either case of hex digits) gives the
// byte, "=" at a line end joins the lines, blanks added in transport before a
// line end are removed. An "=" that starts no valid escape is kept as it is.
std::string QuotedPrintableDecode(std::string_view text);

// uuencode and xxencode (POSIX uuencode, and its variant with a table of
// characters that survive any gateway) share one line format: a character
// giving the line's byte count, then groups of four characters each carrying
// three bytes, six bits per character.
enum class TLineCodec { UU, XX };

// The data lines of `bytes`, 45 bytes a line, without the "begin" line, the
// closing line of count zero and the "end" line.
std::vector<std::string> UUEncodeLines(std::string_view bytes, TLineCodec codec);

// The bytes of one data line. A count longer than the line carries is cut to
// what the line holds; characters outside the alphabet count as zero bits.
// A line of count zero (the closing "`" or " " of uuencode, "+" of xxencode)
// and an empty line give no bytes.
std::string UUDecodeLine(std::string_view line, TLineCodec codec);

// Whether `line` is a well-formed data line of the codec: every character in
// its alphabet and as long as its count asks for (extra padding characters
// allowed, as some encoders add them).
bool IsUULine(std::string_view line, TLineCodec codec);

}  // namespace mailwick
