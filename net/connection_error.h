// The one failure type of the network layer: every read, write, connect or
// listen failure arrives as a TConnectionError whose text is shown to the
// user or written to a service log as it is.
#pragma once

#include <stdexcept>
#include <string>

namespace mailwick {

struct TConnectionError : std::runtime_error {
  explicit TConnectionError(const std::string& text, int socketError = 0)
      : std::runtime_error(text), SocketError(socketError) {}

  // errno of the failed socket call; 0 for the connection's own failures
  // ("Read Timeout", "Max line length exceeded.", ...). The HTTP engine
  // drops ECONNRESET silently, so callers need to tell them apart.
  int SocketError;
};

}  // namespace mailwick
