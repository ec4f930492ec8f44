// Header values and transfer encodings from outside: encoded words, base64
// and quoted-printable must decode any text, the encoders' output must
// decode back to the bytes, and setting a header value (folding it) must
// never add a header line of its own nor change the value read back.
#include "core/text.h"
#include "fuzz_support.h"
#include "message/codecs.h"
#include "message/encoded_words.h"
#include "message/header_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mailwick;
  const std::string_view text = fuzz::AsText(data, size);

  DecodeHeaderWords(text);
  Base64Decode(text);
  QuotedPrintableDecode(text);
  FUZZ_CHECK(Base64Decode(Base64Encode(text)) == text);
  FUZZ_CHECK(QuotedPrintableDecode(QuotedPrintableEncode(text)) == text);

  // The input's lines as a header section, and its first line as a value.
  THeaderList headers;
  for (const std::string& line : SplitText(std::string(text), '\n')) headers.Add(line);
  const size_t newline = text.find('\n');
  const std::string_view value = text.substr(0, newline);
  const std::string_view rest = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
  headers.Value("Subject");
  for (size_t i = 0; i < headers.Count(); ++i) headers.ContinuationCount(i);

  const std::string trimmed = Trim(value);
  if (!trimmed.empty() && trimmed.find_first_of("\r\n") == std::string::npos) {
    THeaderList set;
    set.Add("X-Fuzz: before");
    set.SetValue("Subject", trimmed);
    set.Add("X-After: after");
    FUZZ_CHECK(set.Value("Subject") == trimmed);
    size_t starts = 0;
    for (const std::string& line : set) starts += IsContinuationLine(line) ? 0 : 1;
    FUZZ_CHECK(starts == 3);
  }
  // A value with line breaks must stay inside its header too.
  THeaderList injected;
  injected.SetValue("Subject", std::string(value) + "\r\n" + std::string(rest));
  size_t starts = 0;
  for (const std::string& line : injected) starts += IsContinuationLine(line) ? 0 : 1;
  FUZZ_CHECK(starts <= 1);

  std::string joined;
  for (const std::string& piece : FoldHeaderLine(value)) joined += piece;
  FUZZ_CHECK(joined == value);
  return 0;
}
