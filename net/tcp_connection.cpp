/*
 * Buffers a TIOHandler's input in one string so that lines, fixed byte counts and reply blocks can
 * be taken from it. InputStart marks the consumed prefix and SearchedUpTo how far ReadLn has
 * already looked. FillInput is the only reader of the handler, and it first sends any writes
 * batched until a read. Writes go out directly or collect in WriteBuffer while write buffering or
 * batch-until-read is on. On the client side, SendCmd writes one line and GetInternalResponse
 * parses the possibly multi-line reply into LastReply.
 */
#include "net/tcp_connection.h"

#include <chrono>

#include "core/text.h"
#include "net/socket.h"

namespace mailwick {

namespace {

using TClock = std::chrono::steady_clock;

// How long one read call may wait, and whether its end is a failure.
struct TReadWait {
  // kTimeoutDefault uses ReadTimeout (0 or less: no limit) and makes a time-out throw. An explicit
  // value makes it return empty with ReadLnTimedOut set instead: -1 waits without limit, and 0
  // only takes what is already there.
  TReadWait(int timeoutMs, int readTimeout) {
    if (timeoutMs == kTimeoutDefault) {
      Limited = readTimeout > 0;
      Raise = true;
      timeoutMs = readTimeout;
    } else {
      Limited = timeoutMs >= 0;
    }
    TimeoutMs = timeoutMs;
  }
  // -1: without limit. The clock is read only once the line is found not
  // to be there already -- most lines of a message are -- which is still
  // the moment the read began, as nothing waited before.
  int RemainingMs() {
    if (!Limited) return -1;
    const TClock::time_point now = TClock::now();
    if (!Started) {
      Deadline = now + std::chrono::milliseconds(TimeoutMs);
      Started = true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - now).count();
    // A passed deadline gives 0, not a negative, so Receive still makes one non-blocking try
    // before reporting the time-out.
    return left > 0 ? static_cast<int>(left) : 0;
  }

  bool Limited = false;
  bool Raise = false;
  bool Started = false;
  int TimeoutMs = 0;
  TClock::time_point Deadline;
};

bool AllDigits(std::string_view text) {
  // An empty code fails here, and so does "+OK", leaving NumericCode 0.
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

TTCPConnection::TTCPConnection(std::unique_ptr<TIOHandler> ioHandler) { SetIOHandler(std::move(ioHandler)); }

TTCPConnection::~TTCPConnection() = default;

// Every buffer and mode is reset, so nothing from a previous transport leaks into the new one.
void TTCPConnection::SetIOHandler(std::unique_ptr<TIOHandler> ioHandler) {
  Handler = std::move(ioHandler);
  Input.clear();
  InputStart = 0;
  SearchedUpTo = 0;
  ClosedGracefully = false;
  WriteBuffering = false;
  BatchUntilRead = false;
  WriteBuffer.clear();
}

TTCPConnection::TFill TTCPConnection::FillInput(int waitMs) {
  if (!Handler || !Handler->Open()) throw TConnectionError(kNotConnected);
  if (BatchUntilRead) SendCollected();  // the peer may wait for these before it sends more
  CompactInput();
  size_t used = Input.size();
  // Receives straight into the string's tail; the resize afterwards trims it to the bytes that
  // actually arrived.
  Input.resize(used + RecvBufferSize);
  std::optional<size_t> count;
  try {
    count = Handler->Receive(Input.data() + used, RecvBufferSize, waitMs);
  } catch (...) {
    // Drops the unfilled tail before rethrowing, so no junk bytes stay buffered.
    Input.resize(used);
    throw;
  }
  Input.resize(used + count.value_or(0));
  if (!count) return TFill::TimedOut;
  if (*count == 0) {
    // Set before throwing so that Connected stays true while unread bytes remain and ReadToEnd can
    // treat the close as a normal end.
    ClosedGracefully = true;
    throw TConnectionError(kConnectionClosedGracefully);
  }
  return TFill::Data;
}

void TTCPConnection::CompactInput() {
  if (InputStart == 0) return;
  if (InputStart == Input.size()) {
    Input.clear();
    InputStart = 0;
  } else if (InputStart >= Input.size() / 2) {
    // Dropping consumed bytes only once they are the larger part keeps a
    // long message's line-by-line reading linear.
    Input.erase(0, InputStart);
    InputStart = 0;
  }
}

std::string TTCPConnection::ReadLn(std::string_view terminator, int timeoutMs, long maxLength) {
  ReadLnSplit = false;
  ReadLnTimedOut = false;
  if (terminator.empty()) terminator = "\n";
  // With an LF terminator, a CR just before it is dropped too, so "abc\r\n" and "abc\n" both give
  // "abc".
  const bool lineFeed = terminator == "\n";
  // A negative maxLength means MaxLineLength; 0 means no limit, as both tests below check maximum
  // != 0.
  const size_t maximum = maxLength < 0 ? MaxLineLength : static_cast<size_t>(maxLength);
  TReadWait wait(timeoutMs, ReadTimeout);

  for (;;) {
    std::string_view unread(Input.data() + InputStart, Input.size() - InputStart);
    // A terminator of several bytes may straddle the searched part.
    size_t from = SearchedUpTo >= terminator.size() - 1 ? SearchedUpTo - (terminator.size() - 1) : 0;
    size_t found = unread.find(terminator, from);
    bool tooLong;
    if (found != std::string_view::npos) {
      size_t length = found;
      if (lineFeed && found > 0 && unread[found - 1] == '\r') --length;
      tooLong = maximum != 0 && length > maximum;
      if (!tooLong) {
        std::string line(unread.substr(0, length));
        InputStart += found + terminator.size();
        SearchedUpTo = 0;
        return line;
      }
    } else {
      SearchedUpTo = unread.size();
      // A CR waiting for its LF is not part of the line.
      size_t pending = unread.size();
      if (lineFeed && pending > 0 && unread.back() == '\r') --pending;
      tooLong = maximum != 0 && pending > maximum;
    }
    if (tooLong) {
      // In split mode, maximum 5 and "abcdefg\n" give "abcde" with ReadLnSplit set, and the next
      // call returns "fg".
      if (MaxLineAction == TMaxLineAction::Exception) throw TConnectionError(kMaxLineLengthExceeded);
      ReadLnSplit = true;
      std::string line(unread.substr(0, maximum));
      InputStart += maximum;
      SearchedUpTo = 0;
      return line;
    }
    // New bytes are appended, and the next pass searches only from SearchedUpTo.
    if (FillInput(wait.RemainingMs()) == TFill::TimedOut) {
      if (wait.Raise) throw TConnectionError(kReadTimeout);
      ReadLnTimedOut = true;
      return {};
    }
  }
}

std::string TTCPConnection::ReadLnWait(int failCount) {
  for (int empty = 0; empty < failCount; ++empty) {
    // Lines are trimmed, and blank ones are skipped up to failCount times; the result is empty if
    // all of them were blank.
    std::string line = Trim(ReadLn());
    if (!line.empty()) return line;
  }
  return {};
}

size_t TTCPConnection::Capture(std::vector<std::string>& lines, std::string_view delimiter, bool rfc) {
  size_t count = 0;
  for (;;) {
    std::string line = ReadLn();
    // Ends only on an exact match; the delimiter line is neither stored nor counted. If ReadLn
    // throws, the lines taken so far stay in `lines`.
    if (line == delimiter) return count;
    // Undoes dot-stuffing: "..x" becomes ".x".
    if (rfc && line.starts_with("..")) line.erase(0, 1);
    lines.push_back(std::move(line));
    ++count;
  }
}

size_t TTCPConnection::Capture(std::string& stream, std::string_view delimiter, bool rfc) {
  size_t count = 0;
  for (;;) {
    std::string line = ReadLn();
    if (line == delimiter) return count;
    // Same as the list form, but each line goes into one stream followed by CRLF.
    stream.append(rfc && line.starts_with("..") ? std::string_view(line).substr(1) : std::string_view(line));
    stream.append("\r\n");
    ++count;
  }
}

std::string TTCPConnection::ReadBytes(size_t count, int timeoutMs) {
  ReadLnTimedOut = false;
  TReadWait wait(timeoutMs, ReadTimeout);
  // Ignores line boundaries and waits until `count` bytes are buffered.
  while (InputBufferSize() < count) {
    if (FillInput(wait.RemainingMs()) == TFill::TimedOut) {
      if (wait.Raise) throw TConnectionError(kReadTimeout);
      ReadLnTimedOut = true;
      return {};
    }
  }
  std::string bytes = Input.substr(InputStart, count);
  InputStart += count;
  // Consumed bytes move where the unread part starts, so ReadLn must search again from its
  // beginning.
  SearchedUpTo = 0;
  return bytes;
}

std::string TTCPConnection::ReadToEnd(size_t maxBytes, int timeoutMs) {
  ReadLnTimedOut = false;
  TReadWait wait(timeoutMs, ReadTimeout);
  try {
    // Stops once more than maxBytes are buffered, so the result can exceed maxBytes by up to one
    // receive.
    while (InputBufferSize() <= maxBytes && !ClosedGracefully) {
      if (FillInput(wait.RemainingMs()) == TFill::TimedOut) {
        if (wait.Raise) throw TConnectionError(kReadTimeout);
        ReadLnTimedOut = true;
        break;
      }
    }
  } catch (const TConnectionError&) {
    // Only a graceful close counts as the normal end here; every other failure still propagates.
    if (!ClosedGracefully) throw;
  }
  std::string bytes = Input.substr(InputStart);
  Input.clear();
  InputStart = 0;
  SearchedUpTo = 0;
  return bytes;
}

void TTCPConnection::Write(std::string_view bytes) {
  if (!Handler || !Handler->Open()) throw TConnectionError(kNotConnected);
  if (WriteBuffering || BatchUntilRead) {
    const size_t threshold = WriteBuffering ? WriteThreshold : kWriteBufferThreshold;
    // A large piece in batch mode is sent after what has already been collected, keeping the order
    // without copying it.
    if (BatchUntilRead && !WriteBuffering && bytes.size() >= threshold) {
      // A large piece goes out directly behind what is collected, uncopied.
      SendCollected();
      SendNow(bytes);
      return;
    }
    WriteBuffer.append(bytes);
    if (WriteBuffer.size() >= threshold) SendCollected();
    return;
  }
  SendNow(bytes);
}

void TTCPConnection::SendNow(std::string_view bytes) {
  while (!bytes.empty()) {
    // With SendBufferSize 4 096, 10 000 bytes go out as 4 096, 4 096 and 1 808; with 0 they go out
    // in one Send.
    size_t piece = std::min(bytes.size(), SendBufferSize == 0 ? bytes.size() : SendBufferSize);
    Handler->Send(bytes.substr(0, piece));
    bytes.remove_prefix(piece);
  }
}

void TTCPConnection::SendCollected() {
  if (WriteBuffer.empty()) return;
  if (!Handler || !Handler->Open()) throw TConnectionError(kNotConnected);
  std::string pending;
  // Swapping empties WriteBuffer before sending, so a failing Send does not leave the same bytes
  // to go out again.
  pending.swap(WriteBuffer);
  SendNow(pending);
}

void TTCPConnection::WriteLn(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 2);
  line.append(text);
  line.append("\r\n");
  Write(line);
}

void TTCPConnection::WriteStrings(const std::vector<std::string>& lines, bool writeLinesCount) {
  std::string block;
  if (writeLinesCount) {
    uint32_t count = static_cast<uint32_t>(lines.size());
    // A 4-byte big-endian count: 3 lines give bytes 0, 0, 0, 3.
    for (int shift = 24; shift >= 0; shift -= 8) block.push_back(static_cast<char>((count >> shift) & 0xFF));
  }
  for (const std::string& line : lines) block.append(line).append("\r\n");
  Write(block);
}

void TTCPConnection::WriteRFCStrings(const std::vector<std::string>& lines) {
  std::string block;
  // Only a line that is exactly "." is doubled, so it cannot end the block early.
  for (const std::string& line : lines) block.append(line == "." ? ".." : line).append("\r\n");
  block.append(".\r\n");
  Write(block);
}

void TTCPConnection::WriteRFCReply(const TRFCReply& reply) {
  if (reply.Exists()) Write(reply.FormattedReply());
}

void TTCPConnection::OpenWriteBuffer(size_t threshold) {
  WriteBuffering = true;
  WriteThreshold = threshold;
}

void TTCPConnection::FlushWriteBuffer() {
  if (!WriteBuffering) return;
  SendCollected();
}

void TTCPConnection::CloseWriteBuffer() {
  WriteBuffering = false;
  // While batching until a read, the collected bytes wait for the next FillInput.
  if (!BatchUntilRead) SendCollected();
}

void TTCPConnection::SetBatchWritesUntilRead(bool batch) {
  BatchUntilRead = batch;
  if (!batch && !WriteBuffering) SendCollected();
}

void TTCPConnection::Connect(const std::string& host, int port, int timeoutMs) {
  if (Connected()) throw TConnectionError(kAlreadyConnected);
  SetIOHandler(std::make_unique<TSocketIOHandler>(ConnectSocket(host, port, timeoutMs)));
  Status("Connected.");
}

int TTCPConnection::GetInternalResponse() {
  std::vector<std::string> lines{ReadLnWait()};
  const std::string& first = lines.front();
  // "250-first" opens a block that runs until a line starting with "250 ", or one shorter than 4
  // characters.
  if (first.size() > 3 && first[3] == '-') {
    std::string marker = first.substr(0, 3) + " ";
    for (;;) {
      std::string line = ReadLnWait();
      bool last = line.size() < 4 || StartsWithText(line, marker);
      lines.push_back(std::move(line));
      if (last) break;
    }
  }
  LastReply.Clear();
  const std::string& head = lines.front();
  // "250 Ok" gives "250" and NumericCode 250; "+OK ready" gives "+OK", which leaves NumericCode 0
  // and the text "ready".
  LastReply.TextCode = (head.size() > 3 && head[3] == '-') ? head.substr(0, 3) : Trim(head.substr(0, 4));
  if (AllDigits(LastReply.TextCode)) LastReply.NumericCode = std::stoi(LastReply.TextCode);
  for (const std::string& line : lines) LastReply.Text.push_back(line.size() > 4 ? line.substr(4) : std::string());
  return LastReply.NumericCode;
}

int TTCPConnection::SendCmd(std::string_view line) {
  WriteLn(line);
  return GetInternalResponse();
}

bool TTCPConnection::Connected() const {
  // After the peer closed, the connection still counts as connected while unread bytes remain.
  return Handler && Handler->Open() && !(ClosedGracefully && InputBufferSize() == 0);
}

void TTCPConnection::Disconnect() {
  // Collected bytes are sent before closing when the transport still allows it.
  if (Handler && Handler->Open() && !WriteBuffer.empty()) {
    try {
      SendCollected();
    } catch (const TConnectionError&) {
      // The close below is what the caller asked for; the lost tail cannot
      // be sent on a broken transport anyway.
    }
  }
  WriteBuffering = false;
  BatchUntilRead = false;
  WriteBuffer.clear();
  if (!Handler || !Handler->Open()) return;
  Status("Disconnecting.");
  Handler->Close();
  Status("Disconnected.");
}

void TTCPConnection::DisconnectSocket() {
  // Only closes the transport: no flush, no status, and the buffers are kept.
  if (Handler) Handler->Close();
}

void TTCPConnection::Status(const std::string& text) {
  if (OnStatus) OnStatus(text);
}

}  // namespace mailwick
