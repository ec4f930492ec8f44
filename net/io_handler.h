// Transports under TTCPConnection. The same line routines run over a
// connected socket (servers and clients) and over bytes in memory or a file
// (the message-file reader and writer), so the file format is exactly the
// text that SMTP DATA and POP3 RETR carry.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "net/socket.h"

namespace mailwick {

class TIOHandler {
 public:
  virtual ~TIOHandler() = default;

  // Waits at most `timeoutMs` (< 0: without limit) for input and reads up
  // to `size` bytes. Returns the count, 0 once the source has ended (peer
  // closed, end of file), std::nullopt when the time-out passed first.
  virtual std::optional<size_t> Receive(char* buffer, size_t size, int timeoutMs) = 0;
  // Hands over every byte or throws TConnectionError.
  virtual void Send(std::string_view bytes) = 0;
  virtual bool Open() const = 0;
  // Ends the transport for reading and writing. Safe to call from another
  // thread than the one reading (a server breaking a blocked read).
  virtual void Close() = 0;
  virtual std::string PeerIP() const { return {}; }
  virtual int PeerPort() const { return 0; }
};

// A connected TCP socket. Close() only shuts the socket down: the
// descriptor is released with the handler, never while another thread might
// still be inside a call on it.
class TSocketIOHandler : public TIOHandler {
 public:
  explicit TSocketIOHandler(TSocket socket);

  std::optional<size_t> Receive(char* buffer, size_t size, int timeoutMs) override;
  void Send(std::string_view bytes) override;
  bool Open() const override { return !ShutDown.load(); }
  void Close() override;
  std::string PeerIP() const override { return PeerAddress; }
  int PeerPort() const override { return PeerPortNumber; }

  // A peer that stops reading must not hold a writer for ever: a send that
  // makes no progress for this long fails with "Write Timeout". 0: no limit.
  void SetSendTimeout(int timeoutMs);
  int Descriptor() const { return Socket.Get(); }

 private:
  // Waits for the socket's receive time-out to be `waitMs` (0: none).
  void SetReceiveWait(long long waitMs);

  TSocket Socket;
  std::atomic<bool> ShutDown{false};
  long long ReceiveWaitMs = 0;  // what the socket has now; only the reading thread changes it
  std::string PeerAddress;
  int PeerPortNumber = 0;
};

// Reads from bytes given up front and collects everything written. The
// input ends like a peer that closed after sending it.
class TStringIOHandler : public TIOHandler {
 public:
  explicit TStringIOHandler(std::string input = {}) : Input(std::move(input)) {}

  std::optional<size_t> Receive(char* buffer, size_t size, int timeoutMs) override;
  void Send(std::string_view bytes) override { Output.append(bytes); }
  bool Open() const override { return !Closed; }
  void Close() override { Closed = true; }

  const std::string& Written() const { return Output; }
  std::string TakeWritten() { return std::move(Output); }

 private:
  std::string Input;
  size_t Position = 0;
  std::string Output;
  bool Closed = false;
};

// Reads a file in chunks; writing is refused. Opening fails with TFileError.
class TFileReadIOHandler : public TIOHandler {
 public:
  explicit TFileReadIOHandler(const std::string& path);

  std::optional<size_t> Receive(char* buffer, size_t size, int timeoutMs) override;
  void Send(std::string_view bytes) override;
  bool Open() const override { return File.Valid(); }
  void Close() override { File.Reset(); }

 private:
  std::string Path;
  TSocket File;  // any descriptor: closes on destruction
};

}  // namespace mailwick
