// A scripted SMTP server on a loopback port for the client and delivery
// tests: it answers every command by the first rule whose prefix the line
// begins with (ignoring case), else like a willing server (which refuses
// DATA when no recipient of the transaction was accepted), and records every
// line it receives, the message text between DATA and "." as it came over the
// wire. It reads and answers one line after the other, so it takes pipelined
// commands too (RFC 2920). Connections are served one after the other; QUIT
// is answered and closes the connection. Stops and joins on destruction.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/text.h"
#include "net/connection_error.h"
#include "net/socket.h"
#include "net/tcp_connection.h"

namespace mailwick::testing {

inline const std::string kSilence = "(silence)";

class TScriptedSMTPServer {
 public:
  // A `greeting` of kSilence greets with nothing.
  explicit TScriptedSMTPServer(std::string greeting = "220 mx.test ESMTP ready", std::string address = "127.0.0.1",
                               int port = 0)
      : Greeting(std::move(greeting)), Listener(OpenListener(address, port, 8)) {
    LocalAddressOf(Listener.Get(), &ListeningPort);
    Worker = std::thread([this] { Serve(); });
  }

  ~TScriptedSMTPServer() {
    {
      std::lock_guard guard(Lock);
      Stopping = true;
      if (Current) Current->DisconnectSocket();
    }
    ::shutdown(Listener.Get(), SHUT_RDWR);
    Worker.join();
  }

  TScriptedSMTPServer(const TScriptedSMTPServer&) = delete;
  TScriptedSMTPServer& operator=(const TScriptedSMTPServer&) = delete;

  int Port() const { return ListeningPort; }

  // Answers a line beginning with `prefix` by `reply` (several reply lines
  // joined by "\r\n"; kSilence: no answer at all). "." names the reply to
  // the end of the message text.
  void Answer(std::string prefix, std::string reply) {
    std::lock_guard guard(Lock);
    Rules.emplace_back(std::move(prefix), std::move(reply));
  }

  // Holds back every reply until a line beginning with `prefix` arrives, then
  // sends them all at once: only a client that pipelines gets that far.
  void HoldRepliesUntil(std::string prefix) {
    std::lock_guard guard(Lock);
    HoldUntil = std::move(prefix);
  }

  std::vector<std::string> Commands() const {
    std::lock_guard guard(Lock);
    return Received;
  }
  // The message texts, one per DATA, each line as sent (dot-stuffing kept).
  std::vector<std::vector<std::string>> Messages() const {
    std::lock_guard guard(Lock);
    return Texts;
  }
  int ConnectionsAccepted() const {
    std::lock_guard guard(Lock);
    return Accepted;
  }
  // Waits until `count` connections have ended; false after 10 seconds.
  bool WaitForConnectionsEnded(int count) const {
    std::unique_lock guard(Lock);
    return Changed.wait_for(guard, std::chrono::seconds(10), [&] { return Ended >= count; });
  }

 private:
  std::string ReplyTo(const std::string& line) {
    std::lock_guard guard(Lock);
    std::string reply = ScriptedReply(line);
    if (StartsWithText(line, "RSET") || StartsWithText(line, "MAIL") || line == ".") RecipientAccepted = false;
    if (StartsWithText(line, "RCPT") && reply.starts_with("2")) RecipientAccepted = true;
    return reply;
  }

  std::string ScriptedReply(const std::string& line) const {
    for (const auto& [prefix, reply] : Rules)
      if (StartsWithText(line, prefix)) return reply;
    if (line == ".") return "250 2.0.0 Ok: queued";
    if (StartsWithText(line, "EHLO")) return "250-mx.test\r\n250-SIZE 10240000\r\n250 AUTH LOGIN PLAIN";
    if (StartsWithText(line, "DATA"))
      return RecipientAccepted ? "354 End data with <CR><LF>.<CR><LF>" : "554 5.5.1 Error: no valid recipients";
    if (StartsWithText(line, "QUIT")) return "221 2.0.0 Bye";
    return "250 2.0.0 Ok";
  }

  void Record(const std::string& line) {
    std::lock_guard guard(Lock);
    Received.push_back(line);
  }

  void Serve() {
    for (;;) {
      int accepted = ::accept(Listener.Get(), nullptr, nullptr);
      if (accepted < 0) return;
      TTCPConnection connection(std::make_unique<TSocketIOHandler>(TSocket(accepted)));
      {
        std::lock_guard guard(Lock);
        if (Stopping) return;
        Current = &connection;
        ++Accepted;
      }
      try {
        Converse(connection);
      } catch (const TConnectionError&) {
        // The client closed; the test looks at what was recorded.
      }
      {
        std::lock_guard guard(Lock);
        Current = nullptr;
        ++Ended;
      }
      Changed.notify_all();
    }
  }

  // Sends `reply`, or keeps it back while replies are held.
  void Send(TTCPConnection& connection, const std::string& line, const std::string& reply) {
    std::string out;
    {
      std::lock_guard guard(Lock);
      Held += reply + "\r\n";
      if (!HoldUntil.empty() && !StartsWithText(line, HoldUntil)) return;
      HoldUntil.clear();
      out.swap(Held);
    }
    connection.Write(out);
  }

  void Converse(TTCPConnection& connection) {
    if (Greeting != kSilence) connection.Write(Greeting + "\r\n");
    for (;;) {
      const std::string line = connection.ReadLn();
      Record(line);
      const std::string reply = ReplyTo(line);
      if (reply == kSilence) continue;
      Send(connection, line, reply);
      if (StartsWithText(line, "QUIT")) {
        // Wait for the client's close, so "ended" means the client is done.
        connection.ReadToEnd();
        return;
      }
      if (StartsWithText(line, "DATA") && reply.starts_with("354")) {
        std::vector<std::string> text;
        for (std::string data = connection.ReadLn(); data != "."; data = connection.ReadLn()) text.push_back(data);
        {
          std::lock_guard guard(Lock);
          Texts.push_back(std::move(text));
        }
        Record(".");
        if (const std::string end = ReplyTo("."); end != kSilence) connection.Write(end + "\r\n");
      }
    }
  }

  const std::string Greeting;
  TSocket Listener;
  int ListeningPort = 0;
  mutable std::mutex Lock;
  mutable std::condition_variable Changed;
  std::vector<std::pair<std::string, std::string>> Rules;
  std::vector<std::string> Received;
  std::vector<std::vector<std::string>> Texts;
  std::string HoldUntil;
  std::string Held;
  bool RecipientAccepted = false;
  TTCPConnection* Current = nullptr;
  bool Stopping = false;
  int Accepted = 0;
  int Ended = 0;
  std::thread Worker;
};

}  // namespace mailwick::testing
