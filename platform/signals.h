// Signals as messages: a handler only writes the signal's number into a
// pipe; the main loop reads it and the owner's callback runs there, on the
// main thread, where it may do real work.
#pragma once

#include <signal.h>

#include <functional>
#include <vector>

#include "platform/main_loop.h"

namespace mailwick {

class TSignalBridge {
 public:
  // Catches `signals` for as long as the bridge lives (one bridge at a time)
  // and calls `onSignal` on the loop's thread for each one received.
  TSignalBridge(TMainLoop& loop, std::vector<int> signals, std::function<void(int signal)> onSignal);
  // Puts the previous dispositions back.
  ~TSignalBridge();
  TSignalBridge(const TSignalBridge&) = delete;
  TSignalBridge& operator=(const TSignalBridge&) = delete;

 private:
  void Drain();

  TMainLoop& Loop;
  std::function<void(int)> OnSignal;
  int ReadFd = -1;
  int WriteFd = -1;
  std::vector<std::pair<int, struct sigaction>> Previous;
};

}  // namespace mailwick
