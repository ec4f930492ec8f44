// The response record a request handler fills, and how the engine turns it
// into bytes: the header once, in a fixed order, then the text or the
// stream. The sender is any function that puts bytes on the wire, so the
// layout can be checked without a socket.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace mailwick {

inline constexpr int32_t kHTTPStatusOK = 200;
inline constexpr int32_t kHTTPStatusInternalError = 500;

std::string ReasonPhrase(int32_t code);

class THTTPResponseInfo {
 public:
  int32_t ResponseNo() const { return Number; }
  // Also sets ResponseText to the code's reason phrase.
  void SetResponseNo(int32_t code);

  std::string ResponseText = "OK";
  std::string ContentType = "text/html";  // no Content-Type header when empty
  int32_t ContentLength = -1;              // -1: worked out when the header is written
  std::string ContentText;
  // Sent from its beginning when ContentText is empty; freed after sending.
  std::unique_ptr<std::istream> ContentStream;
  std::string Server = "Mailwick/1.0";  // no Server header when empty
  bool HeaderHasBeenWritten = false;
  std::vector<std::string> RawHeaders;  // built when the header is written

  // Replaces whatever the handler made with a 500 carrying `text`.
  void SetFailure(std::string text);

  // The status line, the header lines and the empty line, built once;
  // a second call fails with "Header has already been written.".
  std::string WriteHeader();

 private:
  int32_t Number = kHTTPStatusOK;
};

using THTTPSender = std::function<void(std::string_view bytes)>;

enum class THTTPBody { Send, Omit };

// Sends the header in one piece, then the body unless omitted (a HEAD gets
// the same header as a GET and no body). The stream is freed in any case.
void SendHTTPResponse(THTTPResponseInfo& response, THTTPBody body, const THTTPSender& send);

}  // namespace mailwick
