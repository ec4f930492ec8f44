#include "net/io_handler.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "net/connection_error.h"
#include "net/tcp_connection.h"
#include "platform/file_error.h"

namespace mailwick {

TSocketIOHandler::TSocketIOHandler(TSocket socket) : Socket(std::move(socket)) {
  PeerAddress = PeerAddressOf(Socket.Get(), &PeerPortNumber);
  // Replies are written line by line and then a read waits for the
  // answer; Nagle's delay would stall each such turn.
  int on = 1;
  ::setsockopt(Socket.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

std::optional<size_t> TSocketIOHandler::Receive(char* buffer, size_t size, int timeoutMs) {
  using namespace std::chrono;
  // The wait is the blocking receive itself, bounded by the socket's receive
  // time-out: a poll before every read would double the system calls of a
  // conversation. A shutdown from another thread still ends the wait.
  const auto deadline = steady_clock::now() + milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    int flags = 0;
    if (timeoutMs < 0) {
      SetReceiveWait(0);
    } else {
      const long long left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
      if (left <= 0)
        flags = MSG_DONTWAIT;
      else
        SetReceiveWait(left);
    }
    ssize_t count = ::recv(Socket.Get(), buffer, size, flags);
    if (count >= 0) return static_cast<size_t>(count);
    const int error = errno;
    if (error == EINTR) continue;
    if (error == EAGAIN || error == EWOULDBLOCK) {
      if (timeoutMs >= 0 && (flags & MSG_DONTWAIT || steady_clock::now() >= deadline)) return std::nullopt;
      continue;
    }
    throw TConnectionError(SocketErrorText(error), error);
  }
}

void TSocketIOHandler::SetReceiveWait(long long waitMs) {
  // Every read asks for what is left of its wait, a little less each time;
  // a socket that waits at most 1/64 longer than asked is left as it is, so
  // a conversation does not change the option before every read.
  if (waitMs == ReceiveWaitMs) return;
  if (waitMs > 0 && waitMs < ReceiveWaitMs && ReceiveWaitMs - waitMs <= ReceiveWaitMs / 64) return;
  timeval limit{};
  limit.tv_sec = static_cast<time_t>(waitMs / 1000);
  limit.tv_usec = static_cast<suseconds_t>((waitMs % 1000) * 1000);
  if (::setsockopt(Socket.Get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0) ReceiveWaitMs = waitMs;
}

void TSocketIOHandler::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t count = ::send(Socket.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (count >= 0) {
      bytes.remove_prefix(static_cast<size_t>(count));
      continue;
    }
    int error = errno;
    if (error == EINTR) continue;
    if (error == EAGAIN || error == EWOULDBLOCK) throw TConnectionError(kWriteTimeout, error);
    // The peer is gone for good: close first, so Connected turns false
    // before anyone sees the failure.
    if (error == EPIPE || error == ESHUTDOWN || error == ECONNABORTED || error == ECONNRESET) Close();
    throw TConnectionError(SocketErrorText(error), error);
  }
}

void TSocketIOHandler::Close() {
  if (!ShutDown.exchange(true)) ::shutdown(Socket.Get(), SHUT_RDWR);
}

void TSocketIOHandler::SetSendTimeout(int timeoutMs) {
  timeval limit{};
  if (timeoutMs > 0) {
    limit.tv_sec = timeoutMs / 1000;
    limit.tv_usec = (timeoutMs % 1000) * 1000;
  }
  ::setsockopt(Socket.Get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

std::optional<size_t> TStringIOHandler::Receive(char* buffer, size_t size, int) {
  if (Closed) return 0;
  size_t count = std::min(size, Input.size() - Position);
  std::memcpy(buffer, Input.data() + Position, count);
  Position += count;
  return count;
}

TFileReadIOHandler::TFileReadIOHandler(const std::string& path)
    : Path(path), File(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  if (!File.Valid()) ThrowFileError(path);
}

std::optional<size_t> TFileReadIOHandler::Receive(char* buffer, size_t size, int) {
  if (!File.Valid()) return 0;
  for (;;) {
    ssize_t count = ::read(File.Get(), buffer, size);
    if (count >= 0) return static_cast<size_t>(count);
    if (errno != EINTR) ThrowFileError(Path);
  }
}

void TFileReadIOHandler::Send(std::string_view) { ThrowFileError(Path, EBADF); }

}  // namespace mailwick
