// A POP3 server in the test, on a loopback port of its own, serving one
// mailbox to one connection at a time: greeting, USER/PASS, STAT, RETR (the
// message dot-stuffed), DELE (committed only at QUIT, as RFC 1939 asks) and
// QUIT. Any command's reply can be scripted instead; every command received
// is recorded.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/connection_error.h"
#include "net/io_handler.h"
#include "net/socket.h"
#include "net/tcp_connection.h"

namespace mailwick::testing {

class TPOP3TestServer {
 public:
  explicit TPOP3TestServer(std::vector<std::string> messages = {}) : Messages(std::move(messages)) {
    Listener = OpenListener("127.0.0.1", 0, 4);
    LocalAddressOf(Listener.Get(), &ListenPort);
    Worker = std::thread([this] { Serve(); });
  }
  ~TPOP3TestServer() {
    Stopping = true;
    ::shutdown(Listener.Get(), SHUT_RDWR);
    {
      std::lock_guard guard(Lock);
      if (Current) Current->DisconnectSocket();
    }
    Worker.join();
  }

  int Port() const { return ListenPort; }

  // The reply to send for a command line (or "greeting"), instead of the
  // mailbox's own; "" sends nothing and closes the connection.
  void Script(const std::string& command, const std::string& reply) {
    std::lock_guard guard(Lock);
    Scripted[command] = reply;
  }
  // No reply at all to this command: the connection stays open and silent.
  void Silence(const std::string& command) { Script(command, kSilent); }

  std::vector<std::string> Commands() const {
    std::lock_guard guard(Lock);
    return Received;
  }
  std::vector<std::string> Mailbox() const {
    std::lock_guard guard(Lock);
    return Messages;
  }
  // Waits until a session has ended (QUIT or the client's close).
  void WaitForSessionEnd(int sessions = 1) {
    std::unique_lock guard(Lock);
    Ended.wait(guard, [&] { return SessionsEnded >= sessions; });
  }

 private:
  static constexpr const char* kSilent = "\x01silent";

  // The scripted reply for `command`, if any.
  bool ScriptedReply(const std::string& command, std::string& reply) {
    std::lock_guard guard(Lock);
    auto found = Scripted.find(command);
    if (found == Scripted.end()) return false;
    reply = found->second;
    return true;
  }

  void Serve() {
    while (!Stopping) {
      int descriptor = ::accept(Listener.Get(), nullptr, nullptr);
      if (descriptor < 0) return;
      auto connection = std::make_shared<TTCPConnection>(std::make_unique<TSocketIOHandler>(TSocket(descriptor)));
      connection->MaxLineLength = 0;
      {
        std::lock_guard guard(Lock);
        Current = connection;
      }
      try {
        Session(*connection);
      } catch (const TConnectionError&) {
      }
      connection->Disconnect();
      std::lock_guard guard(Lock);
      Current.reset();
      ++SessionsEnded;
      Ended.notify_all();
    }
  }

  void Session(TTCPConnection& connection) {
    std::set<int> deleted;
    if (!Reply(connection, "greeting", "+OK test server ready")) return;
    for (;;) {
      std::string command = connection.ReadLn();
      {
        std::lock_guard guard(Lock);
        Received.push_back(command);
      }
      std::string verb = command.substr(0, command.find(' '));
      int number = 0;
      if (command.size() > 5) number = std::atoi(command.c_str() + 5);
      std::string scripted;
      if (ScriptedReply(command, scripted)) {
        if (scripted == kSilent) continue;
        if (scripted.empty()) return;
        connection.WriteLn(scripted);
      } else if (verb == "USER" || verb == "PASS") {
        connection.WriteLn("+OK");
      } else if (verb == "STAT") {
        size_t count = 0, size = 0;
        std::lock_guard guard(Lock);
        for (size_t i = 0; i < Messages.size(); ++i)
          if (!deleted.count(static_cast<int>(i + 1))) ++count, size += Messages[i].size();
        connection.WriteLn("+OK " + std::to_string(count) + " " + std::to_string(size));
      } else if (verb == "RETR" || verb == "DELE") {
        std::string text;
        {
          std::lock_guard guard(Lock);
          if (number < 1 || static_cast<size_t>(number) > Messages.size() || deleted.count(number)) {
            connection.WriteLn("-ERR no such message");
            continue;
          }
          text = Messages[static_cast<size_t>(number) - 1];
        }
        if (verb == "DELE") {
          deleted.insert(number);
          connection.WriteLn("+OK message deleted");
        } else {
          connection.WriteLn("+OK " + std::to_string(text.size()) + " octets");
          connection.Write(Stuffed(text) + ".\r\n");
        }
      } else if (verb == "QUIT") {
        std::lock_guard guard(Lock);
        std::vector<std::string> kept;
        for (size_t i = 0; i < Messages.size(); ++i)
          if (!deleted.count(static_cast<int>(i + 1))) kept.push_back(Messages[i]);
        Messages = std::move(kept);
        connection.WriteLn("+OK bye");
        return;
      } else {
        connection.WriteLn("-ERR unknown command");
      }
    }
  }

  bool Reply(TTCPConnection& connection, const std::string& command, const std::string& standard) {
    std::string reply = standard;
    ScriptedReply(command, reply);
    if (reply.empty()) return false;
    connection.WriteLn(reply);
    return true;
  }

  // The message text (lines ended by CR LF) with every leading "." doubled.
  static std::string Stuffed(const std::string& text) {
    std::string out;
    bool lineStart = true;
    for (char c : text) {
      if (lineStart && c == '.') out += '.';
      out += c;
      lineStart = c == '\n';
    }
    return out;
  }

  TSocket Listener;
  int ListenPort = 0;
  std::thread Worker;
  std::atomic<bool> Stopping{false};
  mutable std::mutex Lock;
  std::condition_variable Ended;
  int SessionsEnded = 0;
  std::shared_ptr<TTCPConnection> Current;
  std::map<std::string, std::string> Scripted;
  std::vector<std::string> Received;
  std::vector<std::string> Messages;
};

}  // namespace mailwick::testing
