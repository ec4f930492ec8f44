/*
 * Turns a filled response record into bytes. WriteHeader settles the content length and builds the
 * status line and header lines once; SendHTTPResponse then passes the header, followed by the text
 * or the stream, to the sender. ContentText wins over ContentStream wherever both are set, and a
 * stream is read from its beginning in fixed-size chunks.
 */
#include "web/http_response.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace mailwick {

namespace {

constexpr size_t kStreamChunkBytes = 32768;

// Size of a seekable stream from its beginning; -1 when it cannot tell.
int64_t StreamSize(std::istream& stream) {
  // Clearing the state first lets a stream that already reached end of file be sized again; a
  // failed seek shows as -1.
  stream.clear();
  stream.seekg(0, std::ios::end);
  std::streamoff end = stream.tellg();
  stream.seekg(0, std::ios::beg);
  return end < 0 || !stream ? -1 : static_cast<int64_t>(end);
}

void SendStream(std::istream& stream, int64_t length, const THTTPSender& send) {
  stream.clear();
  stream.seekg(0, std::ios::beg);
  std::string chunk(kStreamChunkBytes, '\0');
  // Never more than the announced length, even when the file grew meanwhile.
  int64_t left = length < 0 ? INT64_MAX : length;
  // Reads stop at the announced length or at the end of the stream, whichever comes first; with
  // -1, only the end of the stream stops them.
  while (left > 0 && stream) {
    stream.read(chunk.data(), static_cast<std::streamsize>(std::min<int64_t>(left, kStreamChunkBytes)));
    std::streamsize got = stream.gcount();
    if (got <= 0) break;
    send(std::string_view(chunk.data(), static_cast<size_t>(got)));
    left -= got;
  }
}

}  // namespace

std::string ReasonPhrase(int32_t code) {
  switch (code) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Content Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    // Codes missing from this table still go out, with the phrase "Unknown".
    default: return "Unknown";
  }
}

void THTTPResponseInfo::SetResponseNo(int32_t code) {
  Number = code;
  ResponseText = ReasonPhrase(code);
}

void THTTPResponseInfo::SetFailure(std::string text) {
  SetResponseNo(kHTTPStatusInternalError);
  ContentType = "text/html";
  ContentLength = -1;
  ContentText = std::move(text);
  ContentStream.reset();
}

std::string THTTPResponseInfo::WriteHeader() {
  if (HeaderHasBeenWritten) throw std::runtime_error("Header has already been written.");
  // A length set by the handler is kept as it is. Otherwise, text gives its byte count and a
  // stream its size, so a 5000-byte file gives 5000. A stream that cannot be sized, or is larger
  // than INT32_MAX, leaves -1, and no Content-Length line is written.
  if (ContentLength == -1) {
    if (!ContentText.empty()) {
      ContentLength = static_cast<int32_t>(ContentText.size());
    } else if (ContentStream) {
      int64_t size = StreamSize(*ContentStream);
      if (size >= 0 && size <= INT32_MAX) ContentLength = static_cast<int32_t>(size);
    }
  }
  RawHeaders.clear();
  RawHeaders.push_back("Connection: close");
  if (!ContentType.empty()) RawHeaders.push_back("Content-Type: " + ContentType);
  if (ContentLength != -1) RawHeaders.push_back("Content-Length: " + std::to_string(ContentLength));
  if (!Server.empty()) RawHeaders.push_back("Server: " + Server);

  std::string header = "HTTP/1.1 " + std::to_string(Number) + " " + ResponseText + "\r\n";
  for (const std::string& line : RawHeaders) header += line + "\r\n";
  header += "\r\n";
  HeaderHasBeenWritten = true;
  return header;
}

void SendHTTPResponse(THTTPResponseInfo& response, THTTPBody body, const THTTPSender& send) {
  std::string header = response.WriteHeader();
  // The stream is moved out before anything is sent, so it is freed on return even when the body
  // is omitted or the sender throws.
  std::unique_ptr<std::istream> stream = std::move(response.ContentStream);
  send(header);
  if (body == THTTPBody::Omit) return;
  if (!response.ContentText.empty())
    send(response.ContentText);
  else if (stream)
    SendStream(*stream, response.ContentLength, send);
}

}  // namespace mailwick
