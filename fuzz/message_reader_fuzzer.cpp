// The message reader, as SMTP DATA, POP3 RETR and the store use it: any
// bytes must either read as a message or fail with a connection or message
// failure. Verbatim, a message read once must survive being written and read
// again unchanged (what a store and a later delivery do to it). Decoding
// (the admin site's view, the uplink fetch) must split any body into parts,
// and the header section generated from the decoded fields must read back
// without a line the generator made that is no header line, whatever the
// sender put in the fields.
#include <algorithm>
#include <memory>

#include "fuzz_support.h"
#include "message/message.h"
#include "net/io_handler.h"
#include "net/tcp_connection.h"

namespace mailwick {
namespace {

// Small enough for the fuzzer to cross now and then.
constexpr size_t kFuzzSizeLimit = 4096;

bool Read(TMessage& message, std::string text, std::optional<size_t> sizeLimit = std::nullopt,
          TMessageScope scope = TMessageScope::Whole) {
  TTCPConnection connection(std::make_unique<TStringIOHandler>(std::move(text)));
  try {
    message.ProcessMessage(connection, scope, sizeLimit);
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

  TMessage decoded;
  if (Read(decoded, input)) {
    for (const TMessagePart& part : decoded.MessageParts) part.ContentBytes();
    decoded.MessageParts.clear();  // the writer takes no decoded parts
    decoded.NoEncode = false;
    const std::string generated = decoded.MessageText(TMessageScope::HeadersOnly);
    TMessage reread;
    reread.NoDecode = reread.NoEncode = true;
    FUZZ_CHECK(Read(reread, generated + ".\r\n", std::nullopt, TMessageScope::HeadersOnly));
    // Lines the sender wrote are kept as they were; the generator itself
    // must add none that is no header line.
    const std::vector<std::string>& sent = decoded.Headers.AsLines();
    for (const std::string& line : reread.Headers)
      FUZZ_CHECK(IsContinuationLine(line) || line.find(':') != std::string::npos ||
                 std::find(sent.begin(), sent.end(), line) != sent.end());
  }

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
