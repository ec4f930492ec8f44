// The POP3 server: local mail clients collect their mail here (RFC 1939,
// without UIDL, APOP and RSET). It parses the commands, keeps each
// connection's login state and writes the fixed replies; everything about a
// mailbox's content is decided and answered by the events, which the mailbox
// handlers bind (pop3/pop3_mailbox.h).
//
// Every command gets exactly one reply: a fixed one from here, or the one
// its event writes. An event that is not bound answers
// "-ERR Command Not Handled: " + the command word, as UIDL, APOP and RSET do.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/services.h"
#include "net/command_handler.h"
#include "net/peer_thread.h"
#include "net/tcp_server.h"
#include "platform/files.h"

namespace mailwick {

inline constexpr int kPOP3Port = 110;

inline constexpr const char* kPOP3InitialGreeting = "+OK Mailwick";
inline constexpr const char* kPOP3PasswordRequired = "+OK Password required";
inline constexpr const char* kPOP3LoginOK = "+OK Login OK";
inline constexpr const char* kPOP3LoginFailed = "-ERR Login failed";
inline constexpr const char* kPOP3PleaseLoginFirst = "-ERR Please login first";
inline constexpr const char* kPOP3InvalidMessageNumber = "-ERR Invalid Message Number";
inline constexpr const char* kPOP3InvalidSyntax = "-ERR Invalid Syntax";
inline constexpr const char* kPOP3WrongState = "-ERR Wrong State";
inline constexpr const char* kPOP3NOOP = "+OK NOOP";
inline constexpr const char* kPOP3Closing = "+OK Closing communication channel";
inline constexpr const char* kPOP3UnknownCommand = "-ERR Sorry, Unknown Command";
inline constexpr const char* kPOP3TooManyConnections = "-ERR Too many connections";
inline constexpr const char* kPOP3NotHandledPrefix = "-ERR Command Not Handled: ";

// The message number of LIST and RETR where none (or no number) was given.
inline constexpr int64_t kNoMessageNumber = -1;

// The per-connection login record.
class TPOP3ServerThread : public TPeerThread {
 public:
  std::string Username;  // from the last USER
  std::string Password;  // from the last PASS
  // Set only by the CheckUser event, never cleared: the mailbox handlers
  // check Username and Password again on every command.
  bool Authenticated = false;
  // Message number -> the file that this connection's last RETR or TOP of
  // that number read. Numbers are paths and other connections renumber the
  // folder, so DELE checks that the number still names the file the client
  // has read.
  std::map<int64_t, TFileIdentity> FilesRead;
};

// A message number as POP3 clients send it: decimal digits with an optional
// sign, fitting in 32 bits; std::nullopt otherwise.
std::optional<int64_t> ParsePOP3Number(std::string_view text);

class TPOP3Server final : public TListeningService {
 public:
  using TCommandEvent = std::function<void(TCommand&)>;
  using TNumberEvent = std::function<void(TCommand&, int64_t number)>;
  using TTopEvent = std::function<void(TCommand&, int64_t number, int64_t lines)>;

  TPOP3Server();
  TPOP3Server(const TPOP3Server&) = delete;
  TPOP3Server& operator=(const TPOP3Server&) = delete;

  // --- events (bound before the server listens) ------------------------
  // PASS: sets Authenticated when Username and Password name an account.
  std::function<void(TPOP3ServerThread&)> CheckUser;
  TCommandEvent OnSTAT;
  TNumberEvent OnLIST;  // kNoMessageNumber: the whole listing
  TNumberEvent OnRETR;
  TNumberEvent OnDELE;
  TTopEvent OnTOP;
  TCommandEvent OnQUIT;  // before the closing reply, only after a login
  TCommandEvent OnUIDL;
  TCommandEvent OnRSET;
  TCommandEvent OnAPOP;
  // After the server has begun to listen (not when it already was).
  std::function<void()> OnStarted;

  // --- TListeningService -------------------------------------------------
  bool Listening() const override { return Server.Active(); }
  void SetListening(bool listening) override;
  // "+OK " + the local domain.
  void SetGreetingText(std::string greeting) override;

  // The command server beneath, for its bindings and limits (tests bind a
  // free loopback port) and what it reports.
  TTCPServer& CommandServer() { return Server; }

 private:
  void RegisterCommands();
  void Add(const char* word, void (TPOP3Server::*handler)(TCommand&), bool disconnect = false);

  void USER(TCommand& command);
  void PASS(TCommand& command);
  void LIST(TCommand& command);
  void RETR(TCommand& command);
  void DELE(TCommand& command);
  void UIDL(TCommand& command);
  void STAT(TCommand& command);
  void TOP(TCommand& command);
  void NOOP(TCommand& command);
  void APOP(TCommand& command);
  void RSET(TCommand& command);
  void QUIT(TCommand& command);

  // Writes the "not authenticated" reply and returns false before a login.
  static bool LoggedIn(TCommand& command);
  // The answer of a command whose event is not bound.
  static void NotHandled(TCommand& command);

  // Last: its connection threads end before the events above are destroyed.
  TTCPServer Server;
};

}  // namespace mailwick
