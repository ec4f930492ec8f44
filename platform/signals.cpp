/*
 * Turns signals into loop work: each requested signal gets a handler that writes its number as one
 * byte into a non-blocking pipe whose read end the main loop watches, and Drain calls OnSignal on
 * the loop thread for each byte read. The global SignalPipe holds the write end; the
 * compare-exchange from -1 lets only one bridge claim it at a time, and the destructor gives it
 * back.
 */
#include "platform/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace mailwick {

namespace {

// The handler can reach nothing but a global; one bridge owns it at a time.
std::atomic<int> SignalPipe{-1};

extern "C" void ForwardSignal(int signal) {
  // Restored afterwards so a failed write in the handler leaves errno as the interrupted code had
  // it.
  const int savedErrno = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  // A full pipe already holds a wake-up; losing a repeat is harmless.
  [[maybe_unused]] ssize_t written = ::write(SignalPipe.load(), &number, 1);
  errno = savedErrno;
}

}  // namespace

TSignalBridge::TSignalBridge(TMainLoop& loop, std::vector<int> signals, std::function<void(int)> onSignal)
    : Loop(loop), OnSignal(std::move(onSignal)) {
  int fds[2];
  // The handler never blocks on a full pipe, and Drain's read ends on an empty one.
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  ReadFd = fds[0];
  WriteFd = fds[1];
  int expected = -1;
  if (!SignalPipe.compare_exchange_strong(expected, WriteFd)) {
    ::close(ReadFd);
    ::close(WriteFd);
    throw std::logic_error("A signal bridge is already installed");
  }
  Loop.WatchDescriptor(ReadFd, [this] { Drain(); });

  struct sigaction action = {};
  action.sa_handler = ForwardSignal;
  sigemptyset(&action.sa_mask);
  // Interrupted system calls resume instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  for (int signal : signals) {
    struct sigaction previous = {};
    // Only signals whose handler was installed are recorded, so the destructor restores only
    // those.
    if (::sigaction(signal, &action, &previous) == 0) Previous.emplace_back(signal, previous);
  }
}

TSignalBridge::~TSignalBridge() {
  for (const auto& [signal, previous] : Previous) ::sigaction(signal, &previous, nullptr);
  Loop.UnwatchDescriptor(ReadFd);
  SignalPipe.store(-1);
  ::close(ReadFd);
  ::close(WriteFd);
}

void TSignalBridge::Drain() {
  unsigned char numbers[64];
  while (true) {
    // Reads until the pipe is empty, so a burst of signals is handled in one wake-up.
    ssize_t got = ::read(ReadFd, numbers, sizeof numbers);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    for (ssize_t i = 0; i < got; ++i) OnSignal(numbers[i]);
  }
}

}  // namespace mailwick
