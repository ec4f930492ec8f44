// RFC 2047 encoded words in header values ("=?charset?B?...?=" and
// "=?charset?Q?...?="). Decoding yields the bytes of the word's character set
// unchanged: Mailwick keeps text as bytes and converts no character sets.
#pragma once

#include <string>
#include <string_view>

namespace mailwick {

// Replaces every well-formed encoded word by its decoded bytes; white space
// between two adjacent encoded words is dropped (RFC 2047 6.2). Text that only
// resembles an encoded word (unknown encoding, no closing "?=") stays as it is.
std::string DecodeHeaderWords(std::string_view value);

}  // namespace mailwick
