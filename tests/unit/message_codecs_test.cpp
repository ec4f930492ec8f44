/*
 * Exercises the byte codecs (Base64, uuencode and xxencode lines, quoted-printable) and the header
 * encoded-word decoder. It tests them first against known values and round trips, then against
 * every short malformed input. The expectations fix the lenient side: what each decoder skips,
 * keeps or stops at when its input is broken.
 */
#include "message/codecs.h"
#include "message/encoded_words.h"
#include "message/header_list.h"
#include "message/mail_date.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mailwick {
namespace {

TEST(MessageCodecsTest, Base64MatchesTheStandardVectors) {
  // RFC 4648 section 10.
  const char* pairs[][2] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                            {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  // Each vector is checked in both directions.
  for (auto& pair : pairs) {
    EXPECT_EQ(Base64Encode(pair[0]), pair[1]);
    EXPECT_EQ(Base64Decode(pair[1]), pair[0]);
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(Base64Decode(Base64Encode(all)), all);
  // Decoding skips CR LF and blanks and accepts missing padding. It stops at the first padding and
  // drops a lone trailing character that cannot form a byte.
  EXPECT_EQ(Base64Decode("Zm9v\r\nYm Fy"), "foobar");
  EXPECT_EQ(Base64Decode("Zm9vYg"), "foob");
  EXPECT_EQ(Base64Decode("Zg==Zm9v"), "f");
  EXPECT_EQ(Base64Decode("Z"), "");
}

TEST(MessageCodecsTest, UUAndXXLinesRoundTripAndDecodeLeniently) {
  // Both codecs turn the three bytes into one count character and four data characters. Only their
  // alphabets differ.
  EXPECT_EQ(UUEncodeLines("Cat", TLineCodec::UU), std::vector<std::string>{"#0V%T"});
  EXPECT_EQ(UUEncodeLines("Cat", TLineCodec::XX), std::vector<std::string>{"1Eq3o"});
  std::string all;
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (TLineCodec codec : {TLineCodec::UU, TLineCodec::XX}) {
    std::vector<std::string> lines = UUEncodeLines(all, codec);
    // 512 bytes at 45 per line give (512 + 44) / 45 = 12 lines: eleven full ones and one of 17
    // bytes. A full line is one count character plus 60 data characters, hence the limit of 61.
    ASSERT_EQ(lines.size(), (all.size() + 44) / 45);
    std::string decoded;
    for (const std::string& line : lines) {
      EXPECT_TRUE(IsUULine(line, codec)) << line;
      EXPECT_LE(line.size(), 61u);
      decoded += UUDecodeLine(line, codec);
    }
    EXPECT_EQ(decoded, all);
  }
  // A zero count (the backquote) decodes to nothing, and so does an empty line.
  EXPECT_EQ(UUDecodeLine("`", TLineCodec::UU), "");
  EXPECT_EQ(UUDecodeLine("", TLineCodec::UU), "");
  EXPECT_EQ(UUDecodeLine("M0V%T", TLineCodec::UU), "Cat");  // a count beyond the line is cut
  EXPECT_FALSE(IsUULine("M0V%T", TLineCodec::UU));
  EXPECT_FALSE(IsUULine("1Eq3o", TLineCodec::UU));  // lower case is no uuencode
  EXPECT_FALSE(IsUULine("#0V%T", TLineCodec::XX));  // nor "%" xxencode
}

TEST(MessageCodecsTest, QuotedPrintableRoundTripsAndDecodesLeniently) {
  std::string bytes = "caf\xe9 = ok \r\nline with trailing blank \r\n";
  for (int i = 0; i < 40; ++i) bytes += "long ";
  std::string encoded = QuotedPrintableEncode(bytes);
  // The 0xE9 byte and the literal = are escaped. The blank before CR LF is written as =20, so a
  // trailing blank survives.
  EXPECT_NE(encoded.find("caf=E9 =3D ok=20\r\n"), std::string::npos) << encoded;
  size_t start = 0;
  while (start < encoded.size()) {
    size_t end = encoded.find("\r\n", start);
    if (end == std::string::npos) end = encoded.size();
    EXPECT_LE(end - start, 76u);
    start = end + 2;
  }
  EXPECT_EQ(QuotedPrintableDecode(encoded), bytes);
  // =3d becomes =, and soft breaks vanish after both CR LF and a bare LF. Blanks before a hard
  // break are dropped. The bad escape =ZZ and the cut-off =4 pass through unchanged.
  EXPECT_EQ(QuotedPrintableDecode("a=3db=\r\nc \t\r\nd=\ne=ZZ=4"), "a=bc\r\nde=ZZ=4");
}

TEST(MessageCodecsTest, EncodedWordsTable) {
  // Adjacent encoded words join only when nothing but whitespace, folding included, lies between
  // them. A language suffix after * is ignored. A word with an unknown encoding, no charset, an
  // inner blank or no closing ?= is left as written.
  const char* pairs[][2] = {
      {"plain text", "plain text"},
      {"=?ISO-8859-1?Q?caf=E9_au_lait?=", "caf\xe9 au lait"},
      {"=?utf-8?B?w6k=?= and =?utf-8?b?w6k=?=", "\xc3\xa9 and \xc3\xa9"},
      {"=?utf-8?Q?a?= \t =?utf-8?Q?b?=", "ab"},
      {"=?utf-8?Q?a?=\r\n =?utf-8?Q?b?=", "ab"},
      {"Re: =?utf-8?Q?x?= y", "Re: x y"},
      {"=?utf-8*en?Q?lang?=", "lang"},
      {"=?utf-8?X?unknown?=", "=?utf-8?X?unknown?="},
      {"=?utf-8?Q?unclosed", "=?utf-8?Q?unclosed"},
      {"=?" "?Q?nocharset?=", "=?" "?Q?nocharset?="},
      {"=?utf-8?Q?with space?=", "=?utf-8?Q?with space?="},
      {"=?", "=?"},
      {"=?a?Q", "=?a?Q"},
      {"=?a?Q?", "=?a?Q?"},
      {"=?a?Q?" "?=", ""},
  };
  for (auto& pair : pairs) EXPECT_EQ(DecodeHeaderWords(pair[0]), pair[1]) << pair[0];
}

// Every short text over the characters the decoders react to: no decoder
// may leave its input (run under ASan).
TEST(MessageCodecsTest, ShortMalformedInputsAreSafe) {
  // Thirteen characters to the fifth power make 371293 texts, and each goes through all five
  // functions. The results are discarded; only the memory checks matter.
  const std::string alphabet = "=?Qb_ \t\n:+1(\\";
  auto check = [](const std::string& text) {
    DecodeHeaderWords(text);
    QuotedPrintableDecode(text);
    Base64Decode(text);
    ParseMailDate(text);
    FoldHeaderLine(text, 2);
  };
  for (char a : alphabet)
    for (char b : alphabet)
      for (char c : alphabet)
        for (char d : alphabet)
          for (char e : alphabet) check(std::string{a, b, c, d, e});
}

}  // namespace
}  // namespace mailwick
