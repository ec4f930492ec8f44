// One accepted connection and the thread that serves it. A protocol server
// keeps its per-connection state in a subclass (TSMTPServerThread with its
// SMTPState, From, RCPTList, ...) and tells its TTCPServer to create that
// class; handlers reach it through TCommand::ThreadAs<T>().
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "net/tcp_connection.h"

namespace mailwick {

class TTCPServer;

class TPeerThread {
 public:
  TPeerThread() = default;
  TPeerThread(const TPeerThread&) = delete;
  TPeerThread& operator=(const TPeerThread&) = delete;
  virtual ~TPeerThread();

  TTCPConnection& Connection() { return *PeerConnection; }
  TTCPServer& Server() { return *Owner; }

  // Ends the command loop after the current step; the connection is closed
  // and OnDisconnect runs as for any other end.
  void Stop() { Stopped_.store(true); }
  bool Stopped() const { return Stopped_.load(); }
  // The thread has finished its clean-up.
  bool Terminated() const { return Terminated_.load(); }

 private:
  friend class TTCPServer;

  TTCPServer* Owner = nullptr;
  std::unique_ptr<TTCPConnection> PeerConnection;
  std::thread Thread;
  std::atomic<bool> Stopped_{false};
  std::atomic<bool> Terminated_{false};
};

}  // namespace mailwick
