// Header dates come from any sender. Any text must parse or give nothing,
// and a date Mailwick writes must read back as the same second.
#include <chrono>

#include "fuzz_support.h"
#include "message/mail_date.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mailwick;
  auto parsed = ParseMailDate(fuzz::AsText(data, size));
  if (!parsed) return 0;
  // Years the formatter cannot spell in four digits are no round trip.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(parsed->time_since_epoch()).count();
  constexpr long long kYear9999 = 253402300799LL;
  if (seconds < 0 || seconds > kYear9999 - 2 * 86400) return 0;
  const TMailTime whole = std::chrono::time_point_cast<std::chrono::seconds>(*parsed);
  auto again = ParseMailDate(FormatMailDate(whole));
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == whole);
  return 0;
}
