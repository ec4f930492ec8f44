// The threaded TCP command server under the SMTP, POP3 and HTTP servers:
// one listener thread per binding, one thread per accepted connection, a
// greeting, then one command line at a time handed to the first matching
// entry of the command table (or, with the table switched off, OnExecute).
//
// Settings are plain fields, set before Active goes true; only the greeting
// may change while the server runs (SetGreeting). All events and command
// handlers run on the connection's own thread, several at once: whatever
// shared data they touch, they guard themselves.
//
// Lifetime: stopping joins every thread. An owner whose handlers use its
// own members either holds the server as its last member (destroyed first)
// or, when it derives from TTCPServer, calls SetActive(false) in its own
// destructor.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/command_handler.h"
#include "net/peer_thread.h"
#include "net/rfc_reply.h"
#include "net/socket.h"
#include "net/tcp_connection.h"

namespace mailwick {

inline constexpr int kDefaultListenQueue = 15;
inline constexpr int kDefaultTerminateWaitTime = 5000;  // ms
inline constexpr int kTerminatePollInterval = 250;      // ms
// A connection whose peer sends nothing (or reads nothing) for this long
// is closed, so idle clients cannot pile up threads.
inline constexpr int kDefaultIdleTimeout = 10 * 60 * 1000;  // ms
// At most this many connections at once per server; the next one gets
// MaxConnectionReply and is closed.
inline constexpr int kMaxConnectionsPerServer = 256;
// For the mail servers: room in the backlog for every connection they would
// serve. A connect that finds the backlog full is dropped by the kernel and
// the client only tries again a second later (then two, four...), so a burst
// of clients larger than the backlog stalls while the server sits idle.
inline constexpr int kDeepListenQueue = kMaxConnectionsPerServer;

inline constexpr const char* kTerminateThreadTimeout = "Terminate Thread Timeout";
inline constexpr const char* kNoCommandHandler = "No command handler found.";

struct TBinding {
  std::string IP;  // "0.0.0.0": all local IPv4 addresses
  int Port = 0;    // 0: the system picks a free port (see BoundBindings)
};

class TTCPServer {
 public:
  using TPeerEvent = std::function<void(TPeerThread&)>;
  using TLineEvent = std::function<void(const std::string& line, TPeerThread&)>;
  using TPeerFactory = std::function<std::unique_ptr<TPeerThread>()>;

  TTCPServer() = default;
  TTCPServer(const TTCPServer&) = delete;
  TTCPServer& operator=(const TTCPServer&) = delete;
  // Stops; waits for every connection thread, however long it takes.
  virtual ~TTCPServer();

  bool Active() const { return IsActive; }
  // true: opens every binding and starts its listener; a binding that
  // cannot be opened (port in use, permission denied) throws a
  // TConnectionError naming the address and port, and nothing stays open.
  // false: closes the listeners, breaks every connection's read and waits
  // up to TerminateWaitTime for the threads ("Terminate Thread Timeout").
  void SetActive(bool active);

  // Appends an entry to the command table; the reference stays valid.
  TCommandHandler& AddCommand(const std::string& command, std::function<void(TCommand&)> onCommand = nullptr);
  // Connections get a `TThread` (derived from TPeerThread) as their record.
  template <class TThread>
  void UsePeerThreadClass() {
    PeerThreadFactory = [] { return std::make_unique<TThread>(); };
  }

  void SetGreeting(const TRFCReply& greeting);
  TRFCReply Greeting() const;
  // Fills an empty text from ReplyTexts by code.
  void FillReplyText(TRFCReply& reply) const;

  // The addresses really listened on, in the order of the bindings (the
  // actual port where a binding asked for port 0). Empty while inactive.
  const std::vector<TBinding>& BoundBindings() const { return Bound; }
  size_t PeerCount() const;

  // --- settings --------------------------------------------------------
  std::vector<TBinding> Bindings;  // empty: 0.0.0.0 at DefaultPort
  int DefaultPort = 0;
  int ListenQueue = kDefaultListenQueue;
  std::deque<TCommandHandler> CommandHandlers;
  bool CommandHandlersEnabled = true;
  TRFCReply ReplyUnknownCommand;
  int ReplyExceptionCode = 0;
  int MaxConnections = kMaxConnectionsPerServer;  // 0: no limit
  TRFCReply MaxConnectionReply;
  std::vector<TRFCReply> ReplyTexts;
  int TerminateWaitTime = kDefaultTerminateWaitTime;
  int IdleTimeout = kDefaultIdleTimeout;  // ms; 0: no limit
  // Replies collect until the connection waits for the next command line
  // (TTCPConnection::SetBatchWritesUntilRead): pipelined commands are
  // answered in few packets.
  bool BatchReplies = false;
  TPeerFactory PeerThreadFactory;         // unset: plain TPeerThread

  // --- events ----------------------------------------------------------
  TPeerEvent OnConnect;     // after the greeting is on the wire
  TPeerEvent OnExecute;     // each step while CommandHandlersEnabled is false
  TPeerEvent OnDisconnect;  // at every end after a successful connect step
  TLineEvent OnNoCommandHandler;
  TLineEvent OnBeforeCommandHandler;
  TPeerEvent OnAfterCommandHandler;
  // A failure that ends a connection, before OnDisconnect; for logging.
  std::function<void(TPeerThread&, const std::exception&)> OnPeerFailure;

 private:
  struct TListener {
    TSocket Socket;
    std::thread Thread;
    std::atomic<bool> Stopped{false};
  };

  void Start();
  void Stop();
  void StopListeners();
  void Listen(TListener& listener);
  void AcceptConnection(TSocket socket);
  void RunPeer(TPeerThread& peer);
  void CommandStep(TPeerThread& peer);
  void RunCommand(const TCommandHandler& handler, const std::string& line, std::string unparsed,
                  TPeerThread& peer);
  void ReportFailure(TPeerThread& peer, const std::exception& failure);
  // Joins and frees the threads that have finished. Never on a peer thread.
  void ReapFinished();
  bool WaitForPeers(int timeoutMs);

  bool IsActive = false;
  std::vector<std::unique_ptr<TListener>> Listeners;
  std::vector<TBinding> Bound;

  mutable std::mutex GreetingLock;
  TRFCReply GreetingReply;

  mutable std::mutex PeersLock;
  std::condition_variable PeersChanged;
  std::list<std::unique_ptr<TPeerThread>> LivePeers;
  std::vector<std::unique_ptr<TPeerThread>> FinishedPeers;
};

}  // namespace mailwick
