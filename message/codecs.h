// Transfer codecs of RFC 2045 (base64 and quoted-printable), shared by the
// encoded-word decoder of header values and the MIME part reader. Strings are
// bytes: nothing here converts character sets.
#pragma once

#include <string>
#include <string_view>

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

}  // namespace mailwick
