/*
 * Runs the server's threads. Start opens one listener socket per binding and gives each a thread
 * that accepts connections. Each accepted socket becomes a TTCPConnection on a peer thread kept in
 * LivePeers; that thread sends the greeting, then loops over command lines until the connection
 * closes or the peer is stopped. A finishing peer thread moves its own record from LivePeers to
 * FinishedPeers under PeersLock and signals PeersChanged, and ReapFinished later joins and frees
 * those records. Stop ends the listeners first, then breaks every peer's read and waits for the
 * live list to empty.
 */
#include "net/tcp_server.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "core/text.h"

namespace mailwick {

namespace {

// accept() failures that a pause cures: out of descriptors or memory.
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(100);

// Turns each CR and LF into a space, so an exception message sent as reply text cannot split the
// reply into extra lines; "bad\r\nkey" becomes "bad  key".
std::string OneLine(std::string text) {
  std::replace_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return text;
}

}  // namespace

TPeerThread::~TPeerThread() = default;

TTCPServer::~TTCPServer() {
  try {
    SetActive(false);
  } catch (const std::exception&) {
    // A thread outlived TerminateWaitTime; it still has to end before the
    // server's memory goes away.
  }
  std::unique_lock lock(PeersLock);
  // Waits without a time limit, unlike Stop, because running peer threads still use this server's
  // members and PeersLock.
  PeersChanged.wait(lock, [this] { return LivePeers.empty(); });
  lock.unlock();
  ReapFinished();
}

void TTCPServer::SetActive(bool active) {
  // Asking for the current state does nothing, so a second start does not reopen the bindings and
  // stopping an inactive server does not throw.
  if (active == IsActive) return;
  if (active)
    Start();
  else
    Stop();
}

TCommandHandler& TTCPServer::AddCommand(const std::string& command, std::function<void(TCommand&)> onCommand) {
  TCommandHandler& handler = CommandHandlers.emplace_back();
  handler.Command = command;
  handler.OnCommand = std::move(onCommand);
  return handler;
}

void TTCPServer::SetGreeting(const TRFCReply& greeting) {
  std::lock_guard lock(GreetingLock);
  GreetingReply = greeting;
}

TRFCReply TTCPServer::Greeting() const {
  std::lock_guard lock(GreetingLock);
  return GreetingReply;
}

void TTCPServer::FillReplyText(TRFCReply& reply) const {
  // A reply that already has text, or has code 0, is left alone; with duplicate codes in
  // ReplyTexts the first entry wins.
  if (!reply.Text.empty() || reply.NumericCode == 0) return;
  for (const TRFCReply& text : ReplyTexts)
    if (text.NumericCode == reply.NumericCode) {
      reply.Text = text.Text;
      return;
    }
}

size_t TTCPServer::PeerCount() const {
  std::lock_guard lock(PeersLock);
  return LivePeers.size();
}

void TTCPServer::Start() {
  // Joins threads of an earlier run that ended after Stop's wait had given up.
  ReapFinished();
  // Works on a copy so the default binding is not written back into the Bindings setting.
  std::vector<TBinding> bindings = Bindings;
  if (bindings.empty()) bindings.push_back({"0.0.0.0", DefaultPort});
  try {
    for (const TBinding& binding : bindings) {
      auto listener = std::make_unique<TListener>();
      listener->Socket = OpenListener(binding.IP, binding.Port, ListenQueue);
      TBinding bound;
      // Records the port really in use, which differs from binding.Port when that was 0.
      bound.IP = LocalAddressOf(listener->Socket.Get(), &bound.Port);
      Bound.push_back(bound);
      // The listener is heap-held, so the reference the thread captures stays valid while
      // Listeners grows; it is stored before its thread starts so StopListeners can always reach
      // it.
      TListener& started = *Listeners.emplace_back(std::move(listener));
      started.Thread = std::thread([this, &started] { Listen(started); });
    }
  } catch (...) {
    // Any failed binding closes and joins the listeners already started and clears Bound; IsActive
    // stays false.
    StopListeners();
    throw;
  }
  IsActive = true;
}

void TTCPServer::StopListeners() {
  for (auto& listener : Listeners) {
    listener->Stopped.store(true);
    // Wakes the blocked accept(); the descriptor is closed after the join.
    ::shutdown(listener->Socket.Get(), SHUT_RDWR);
    if (listener->Thread.joinable()) listener->Thread.join();
  }
  Listeners.clear();
  Bound.clear();
}

void TTCPServer::Stop() {
  // Cleared before anything can throw, so a stop that times out still leaves the server inactive
  // and startable.
  IsActive = false;
  StopListeners();
  {
    std::lock_guard lock(PeersLock);
    for (auto& peer : LivePeers) {
      // Each peer is marked stopped before its read is broken, so its loop ends and ReportFailure
      // stays silent about the resulting read failure.
      peer->Stop();
      // Done under PeersLock: a finishing peer frees its connection only under the same lock, so
      // the connection cannot vanish during this call.
      peer->PeerConnection->DisconnectSocket();
    }
  }
  bool ended = WaitForPeers(TerminateWaitTime);
  // Finished threads are joined even on a time-out; those still running stay in LivePeers.
  ReapFinished();
  if (!ended) throw TConnectionError(kTerminateThreadTimeout);
}

bool TTCPServer::WaitForPeers(int timeoutMs) {
  // Checked every poll interval, at most timeoutMs / interval times; a
  // thread that ends earlier wakes the wait at once.
  int rounds = std::max(1, timeoutMs / kTerminatePollInterval);
  std::unique_lock lock(PeersLock);
  for (int round = 0; round < rounds; ++round)
    if (PeersChanged.wait_for(lock, std::chrono::milliseconds(kTerminatePollInterval),
                              [this] { return LivePeers.empty(); }))
      return true;
  return LivePeers.empty();
}

void TTCPServer::ReapFinished() {
  std::vector<std::unique_ptr<TPeerThread>> finished;
  {
    std::lock_guard lock(PeersLock);
    // Taken under the lock but joined outside it, so peer threads ending meanwhile can still
    // register themselves.
    finished.swap(FinishedPeers);
  }
  for (auto& peer : finished)
    if (peer->Thread.joinable()) peer->Thread.join();
}

void TTCPServer::Listen(TListener& listener) {
  while (!listener.Stopped.load()) {
    TSocket accepted(::accept4(listener.Socket.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    // Stopped is checked before looking at the result, since shutdown makes accept4 fail and that
    // failure is no error.
    if (listener.Stopped.load()) break;
    if (!accepted.Valid()) {
      // Interrupted or aborted accepts are retried at once; other failures pause 100 ms so the
      // loop does not spin.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      std::this_thread::sleep_for(kAcceptRetryPause);
      continue;
    }
    // Finished threads are joined as new connections arrive, not only at stop.
    ReapFinished();
    try {
      AcceptConnection(std::move(accepted));
    } catch (const std::exception&) {
      // Out of threads or memory: this connection is dropped (closed with
      // its record), the listener goes on.
      std::this_thread::sleep_for(kAcceptRetryPause);
    }
  }
}

void TTCPServer::AcceptConnection(TSocket socket) {
  auto handler = std::make_unique<TSocketIOHandler>(std::move(socket));
  // The same idle limit applies to sending and reading, so a peer that stops reading is cut off as
  // well as one that stops sending.
  handler->SetSendTimeout(IdleTimeout);
  auto connection = std::make_unique<TTCPConnection>(std::move(handler));
  connection->ReadTimeout = IdleTimeout;

  std::unique_lock lock(PeersLock);
  // Counted under PeersLock against live threads; with MaxConnections 256 and 256 live peers, the
  // 257th is refused. 0 disables the check.
  if (MaxConnections > 0 && LivePeers.size() >= static_cast<size_t>(MaxConnections)) {
    // Unlocked before writing so a slow refused peer does not hold up other connections.
    lock.unlock();
    TRFCReply reply = MaxConnectionReply;
    FillReplyText(reply);
    try {
      connection->WriteRFCReply(reply);
    } catch (const std::exception&) {
      // The refused peer is gone already; nothing to tell it.
    }
    connection->Disconnect();
    return;
  }
  std::unique_ptr<TPeerThread> peer = PeerThreadFactory ? PeerThreadFactory() : std::make_unique<TPeerThread>();
  peer->Owner = this;
  peer->PeerConnection = std::move(connection);
  // The record is in LivePeers before its thread runs, so the thread's clean-up always finds its
  // entry.
  TPeerThread& started = *LivePeers.emplace_back(std::move(peer));
  // Still under the lock: the thread's clean-up cannot move `started` before
  // its Thread member is assigned.
  try {
    started.Thread = std::thread([this, &started] { RunPeer(started); });
  } catch (...) {
    // If no thread can be created the record is removed and the failure goes to Listen, which
    // pauses.
    LivePeers.pop_back();
    throw;
  }
}

void TTCPServer::ReportFailure(TPeerThread& peer, const std::exception& failure) {
  // A connection broken by stopping the server has not failed.
  if (!OnPeerFailure || peer.Stopped()) return;
  try {
    OnPeerFailure(peer, failure);
  } catch (...) {
  }
}

void TTCPServer::RunPeer(TPeerThread& peer) {
  TTCPConnection& connection = *peer.PeerConnection;
  bool connected = false;
  connection.SetBatchWritesUntilRead(BatchReplies);
  try {
    // Copied under GreetingLock, so SetGreeting may change it while peers start.
    TRFCReply greeting = Greeting();
    FillReplyText(greeting);
    connection.WriteRFCReply(greeting);
    if (OnConnect) OnConnect(peer);
    // Set only after the greeting and OnConnect succeed; OnDisconnect runs only for connections
    // that got this far.
    connected = true;
    while (connection.Connected() && !peer.Stopped()) {
      if (CommandHandlersEnabled)
        CommandStep(peer);
      else if (OnExecute)
        OnExecute(peer);
      else
        connection.Disconnect();  // nothing would ever read this connection
    }
  } catch (const std::exception& failure) {
    ReportFailure(peer, failure);
  } catch (...) {
    ReportFailure(peer, std::runtime_error("Unknown failure"));
  }
  // Replies to the commands before a failing one are still the peer's due.
  try {
    // Sends replies still collected by batching before the connection is freed.
    if (connection.Connected()) connection.SendCollected();
  } catch (const std::exception&) {
  }
  if (connected && OnDisconnect) {
    try {
      OnDisconnect(peer);
    } catch (const std::exception& failure) {
      ReportFailure(peer, failure);
    } catch (...) {
    }
  }

  // One step under the lock, so that whoever waits for the live list to
  // empty also finds the thread among the finished ones to join. Once out
  // of the live list no DisconnectSocket can reach the connection.
  std::lock_guard lock(PeersLock);
  auto entry = std::find_if(LivePeers.begin(), LivePeers.end(), [&](auto& live) { return live.get() == &peer; });
  // The connection is destroyed under the lock, so Stop's DisconnectSocket never meets a freed
  // connection.
  peer.PeerConnection.reset();
  peer.Terminated_.store(true);
  FinishedPeers.push_back(std::move(*entry));
  LivePeers.erase(entry);
  // Wakes both the destructor's wait and WaitForPeers.
  PeersChanged.notify_all();
}

void TTCPServer::CommandStep(TPeerThread& peer) {
  TTCPConnection& connection = peer.Connection();
  // Uses ReadTimeout, set to IdleTimeout; its expiry throws and ends the connection. A blank line
  // is skipped without calling any handler.
  std::string line = connection.ReadLn();
  if (line.empty()) return;
  if (OnBeforeCommandHandler) OnBeforeCommandHandler(line, peer);
  bool handled = false;
  // The first enabled entry that matches wins, so the order of AddCommand calls decides between
  // overlapping commands.
  for (const TCommandHandler& handler : CommandHandlers) {
    if (!handler.Enabled) continue;
    std::optional<std::string> unparsed = handler.Match(line);
    if (!unparsed) continue;
    RunCommand(handler, line, std::move(*unparsed), peer);
    handled = true;
    break;
  }
  if (!handled) {
    if (OnNoCommandHandler) {
      OnNoCommandHandler(line, peer);
    } else if (ReplyUnknownCommand.Exists()) {
      TRFCReply reply = ReplyUnknownCommand;
      FillReplyText(reply);
      connection.WriteRFCReply(reply);
    } else {
      // With no fallback the throw ends the connection.
      throw TConnectionError(kNoCommandHandler);
    }
  }
  if (OnAfterCommandHandler) OnAfterCommandHandler(peer);
}

void TTCPServer::RunCommand(const TCommandHandler& handler, const std::string& line, std::string unparsed,
                            TPeerThread& peer) {
  TCommand command(line, std::move(unparsed), peer, handler);
  if (handler.ParseParams)
    for (std::string& piece : SplitText(command.UnparsedParams, handler.ParamDelimiter))
      if (!piece.empty()) command.Params.push_back(std::move(piece));

  TTCPConnection& connection = peer.Connection();
  try {
    if (handler.OnCommand) handler.OnCommand(command);
  } catch (const std::exception& failure) {
    // The handler's code wins over the server's; handler 0 and server 500 sends "500 " plus the
    // message. If neither is positive the failure ends the connection.
    int code = handler.ReplyExceptionCode > 0 ? handler.ReplyExceptionCode : ReplyExceptionCode;
    if (code <= 0) throw;
    connection.WriteRFCReply(TRFCReply(code, OneLine(failure.what())));
    return;
  }
  if (command.PerformReply) {
    FillReplyText(command.Reply);
    connection.WriteRFCReply(command.Reply);
  }
  // The command's own response lines take precedence over the handler's fixed ones; both are sent
  // dot-terminated after the reply.
  if (!command.Response.empty())
    connection.WriteRFCStrings(command.Response);
  else if (!handler.Response.empty())
    connection.WriteRFCStrings(handler.Response);
  // Disconnect first sends whatever the write buffer still holds, so the replies above still reach
  // the peer.
  if (handler.Disconnect) connection.Disconnect();
}

}  // namespace mailwick
