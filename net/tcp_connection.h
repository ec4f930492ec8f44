// The connection every text protocol of Mailwick talks through: buffered
// line reading (LF or CR LF), line writing, numbered replies and
// dot-terminated blocks. It knows no protocol. The transport is pluggable:
// a socket for SMTP, POP3, HTTP and the clients, bytes in memory or a file
// for the message-file reader and writer.
//
// A connection belongs to one thread at a time; the only call another
// thread may make is DisconnectSocket. Failures are TConnectionError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/connection_error.h"
#include "net/io_handler.h"
#include "net/rfc_reply.h"

namespace mailwick {

inline constexpr const char* kMaxLineLengthExceeded = "Max line length exceeded.";
inline constexpr const char* kConnectionClosedGracefully = "Connection Closed Gracefully.";
inline constexpr const char* kReadTimeout = "Read Timeout";
inline constexpr const char* kWriteTimeout = "Write Timeout";
inline constexpr const char* kNotConnected = "Not Connected";
inline constexpr const char* kAlreadyConnected = "Already connected.";
inline constexpr const char* kConnectTimedOut = "Connect timed out.";

inline constexpr size_t kDefaultMaxLineLength = 16384;
inline constexpr size_t kRecvBufferSize = 32768;
inline constexpr size_t kSendBufferSize = 32768;
inline constexpr size_t kWriteBufferThreshold = 32768;
inline constexpr size_t kNoSizeLimit = std::numeric_limits<size_t>::max();

// Time-out arguments of the read calls.
inline constexpr int kTimeoutDefault = -1;   // use ReadTimeout; its expiry raises "Read Timeout"
inline constexpr int kTimeoutInfinite = -2;  // wait without limit
// Any value >= 0 is a time-out in ms whose expiry is no failure: the call
// returns what it has (an empty line) and sets ReadLnTimedOut.

enum class TMaxLineAction { Exception, Split };

class TTCPConnection {
 public:
  TTCPConnection() = default;  // unconnected; a client calls Connect
  explicit TTCPConnection(std::unique_ptr<TIOHandler> ioHandler);
  TTCPConnection(const TTCPConnection&) = delete;
  TTCPConnection& operator=(const TTCPConnection&) = delete;
  ~TTCPConnection();

  // Replaces the transport and forgets buffered input.
  void SetIOHandler(std::unique_ptr<TIOHandler> ioHandler);
  TIOHandler* IOHandler() const { return Handler.get(); }

  // --- reading ---------------------------------------------------------
  // One line without its terminator (default LF; a CR directly before the
  // LF is dropped too). `maxLength` -1 means MaxLineLength; 0 no limit.
  std::string ReadLn(std::string_view terminator = "\n", int timeoutMs = kTimeoutDefault, long maxLength = -1);
  // Reads until a line is not empty after trimming and returns it trimmed;
  // empty after `failCount` empty lines.
  std::string ReadLnWait(int failCount = std::numeric_limits<int>::max());
  // Lines up to the one equal to `delimiter` (consumed, not stored). With
  // `rfc`, a line beginning with ".." loses its first dot. Returns the
  // number of lines stored.
  size_t Capture(std::vector<std::string>& lines, std::string_view delimiter = ".", bool rfc = true);
  // The same into a byte stream: each line followed by CR LF.
  size_t Capture(std::string& stream, std::string_view delimiter = ".", bool rfc = true);
  // Exactly `count` bytes.
  std::string ReadBytes(size_t count, int timeoutMs = kTimeoutDefault);
  // Everything until the peer closes its side. Stops early, returning what
  // it has, once more than `maxBytes` are read or (explicit time-out) when
  // the time-out passes.
  std::string ReadToEnd(size_t maxBytes = kNoSizeLimit, int timeoutMs = kTimeoutDefault);
  size_t InputBufferSize() const { return Input.size() - InputStart; }

  // --- writing ---------------------------------------------------------
  void Write(std::string_view bytes);
  void WriteLn(std::string_view text = {});
  void WriteStrings(const std::vector<std::string>& lines, bool writeLinesCount = false);
  // Each line, "." alone doubled to "..", then the closing line ".".
  void WriteRFCStrings(const std::vector<std::string>& lines);
  void WriteRFCReply(const TRFCReply& reply);  // nothing when the reply does not exist

  // Collects writes until flushed or the threshold is reached, then sends
  // them in one piece.
  void OpenWriteBuffer(size_t threshold = kWriteBufferThreshold);
  void FlushWriteBuffer();
  void CloseWriteBuffer();  // flushes, then writes go straight out again (but see below)

  // true: every write is collected and sent before the connection next
  // waits for input (or at the threshold, a flush, Disconnect). A server
  // answering pipelined commands then sends their replies together instead
  // of one packet per reply, while a client that waits for each reply gets
  // it before the server waits for the next command.
  void SetBatchWritesUntilRead(bool batch);
  // Sends what is collected; the connection stays as it is.
  void SendCollected();

  // --- client side -----------------------------------------------------
  // Opens a TCP connection; `timeoutMs` <= 0 waits without limit.
  void Connect(const std::string& host, int port, int timeoutMs);
  // Reads one single- or multi-line reply into LastCmdResult; returns its code.
  int GetInternalResponse();
  // WriteLn(line), then GetInternalResponse().
  int SendCmd(std::string_view line);
  const TRFCReply& LastCmdResult() const { return LastReply; }

  // --- state -----------------------------------------------------------
  // Open, and not a peer's close with nothing left to read.
  bool Connected() const;
  // Sends what a write buffer still holds, then closes the transport.
  void Disconnect();
  // Another thread's way to make a blocked read of the owning thread fail.
  void DisconnectSocket();

  std::string PeerIP() const { return Handler ? Handler->PeerIP() : std::string(); }
  int PeerPort() const { return Handler ? Handler->PeerPort() : 0; }

  size_t MaxLineLength = kDefaultMaxLineLength;
  TMaxLineAction MaxLineAction = TMaxLineAction::Exception;
  int ReadTimeout = 0;  // ms; 0 waits without limit
  size_t RecvBufferSize = kRecvBufferSize;
  size_t SendBufferSize = kSendBufferSize;

  bool ReadLnSplit = false;     // the last ReadLn returned a split line
  bool ReadLnTimedOut = false;  // the last ReadLn ended by its time-out
  bool ClosedGracefully = false;

  // Status notices for a debug log: "Connected.", "Disconnecting.", "Disconnected.".
  std::function<void(const std::string&)> OnStatus;

 private:
  enum class TFill { Data, TimedOut };
  // Reads one chunk into the input buffer. Raises "Connection Closed
  // Gracefully." when the source has ended.
  TFill FillInput(int waitMs);
  void CompactInput();
  void SendNow(std::string_view bytes);
  void Status(const std::string& text);

  std::unique_ptr<TIOHandler> Handler;
  std::string Input;        // received bytes; the unread ones start at InputStart
  size_t InputStart = 0;
  size_t SearchedUpTo = 0;  // relative to InputStart: bytes known to hold no terminator
  bool WriteBuffering = false;
  bool BatchUntilRead = false;
  size_t WriteThreshold = 0;
  std::string WriteBuffer;
  TRFCReply LastReply;
};

}  // namespace mailwick
