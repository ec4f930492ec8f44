// The verbatim message reader, as SMTP DATA, POP3 RETR and the store use it:
// any bytes must either read as a message or fail with a connection or
// message failure, and a message read once must survive being written and
// read again unchanged (what a store and a later delivery do to it).
#include <memory>

#include "fuzz_support.h"
#include "message/message.h"
#include "net/io_handler.h"
#include "net/tcp_connection.h"

namespace mailwick {
namespace {

// Small enough for the fuzzer to cross now and then.
constexpr size_t kFuzzSizeLimit = 4096;

bool Read(TMessage& message, std::string text, std::optional<size_t> sizeLimit = std::nullopt) {
  TTCPConnection connection(std::make_unique<TStringIOHandler>(std::move(text)));
  try {
    message.ProcessMessage(connection, TMessageScope::Whole, sizeLimit);
    return true;
  } catch (const TConnectionError&) {
  } catch (const TMessageError&) {
  }
  return false;
}

}  // namespace
}  // namespace mailwick

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mailwick;
  const std::string input(fuzz::AsText(data, size));

  TMessage limited;
  limited.NoDecode = limited.NoEncode = true;
  Read(limited, input, kFuzzSizeLimit);

  TMessage first;
  first.NoDecode = first.NoEncode = true;
  if (!Read(first, input)) return 0;
  TMessage second;
  second.NoDecode = second.NoEncode = true;
  FUZZ_CHECK(Read(second, first.MessageText() + ".\r\n"));
  FUZZ_CHECK(second.Headers == first.Headers);
  FUZZ_CHECK(second.Body == first.Body);
  FUZZ_CHECK(second.MessageText() == first.MessageText());
  return 0;
}
