/*
 * Turns the command server into a POP3 server: the constructor sets its POP3 greeting, replies and
 * limits, and registers one member handler per command word. The state of each connection (user,
 * password, Authenticated) lives on its TPOP3ServerThread. Handlers refuse mailbox commands before
 * login, turn arguments into numbers, and pass the command to the matching On... callback. When
 * that callback is unset, they answer with the not-handled text instead. This file never sets
 * Authenticated itself: PASS leaves that to CheckUser.
 */
#include "pop3/pop3_server.h"

#include <charconv>
#include <limits>

#include "core/text.h"

namespace mailwick {

namespace {

void Reply(TCommand& command, const std::string& text) { command.Connection().WriteLn(text); }

// LIST, RETR and DELE read all their words as one number, so "LIST 1 2" is
// no number at all.
std::optional<int64_t> JoinedNumber(const TCommand& command) {
  std::string joined;
  for (size_t i = 0; i < command.Params.size(); ++i) {
    // Because the words are joined with CR LF, "1 2" becomes "1\r\n2": from_chars stops at the CR,
    // so the text is no number. No words give an empty text, which is also no number.
    if (i > 0) joined += "\r\n";
    joined += command.Params[i];
  }
  return ParsePOP3Number(Trim(joined));
}

std::optional<int64_t> NumberParam(const TCommand& command, size_t index) {
  if (index >= command.Params.size()) return std::nullopt;
  return ParsePOP3Number(Trim(command.Params[index]));
}

}  // namespace

// Takes an optional sign, then digits only. "-7" gives -7, while " 7", "7x" and "--7" give
// nothing. Magnitudes above 2147483647 give nothing, so "-2147483648" is refused too.
std::optional<int64_t> ParsePOP3Number(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Without this check, from_chars would accept a second '-', and the sign would then be negated
  // twice.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  int64_t number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // The bound also keeps the negation below from overflowing.
  if (number > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return negative ? -number : number;
}

TPOP3Server::TPOP3Server() {
  Server.DefaultPort = kPOP3Port;
  Server.UsePeerThreadClass<TPOP3ServerThread>();
  Server.SetGreeting(TRFCReply(0, kPOP3InitialGreeting));
  Server.ReplyUnknownCommand = TRFCReply(0, kPOP3UnknownCommand);
  Server.ReplyExceptionCode = 0;
  Server.MaxConnections = kMaxConnectionsPerServer;
  Server.ListenQueue = kDeepListenQueue;
  Server.MaxConnectionReply = TRFCReply(0, kPOP3TooManyConnections);
  Server.IdleTimeout = kDefaultIdleTimeout;
  // Clients that pipeline RETR and DELE get their answers in few packets.
  Server.BatchReplies = true;
  RegisterCommands();
}

void TPOP3Server::SetListening(bool listening) {
  const bool wasListening = Server.Active();
  Server.SetActive(listening);
  // Fires only on a real change from stopped to listening. Active is read again because SetActive
  // may fail to start; a repeated SetListening(true) does not fire again.
  if (listening && !wasListening && Server.Active() && OnStarted) OnStarted();
}

void TPOP3Server::SetGreetingText(std::string greeting) { Server.SetGreeting(TRFCReply(0, greeting)); }

void TPOP3Server::Add(const char* word, void (TPOP3Server::*handler)(TCommand&), bool disconnect) {
  // The lambda captures this, so a handler is only valid while this TPOP3Server lives.
  TCommandHandler& entry = Server.AddCommand(word, [this, handler](TCommand& command) { (this->*handler)(command); });
  entry.Disconnect = disconnect;
}

void TPOP3Server::RegisterCommands() {
  // Registration order decides which entry a line reaches first.
  Add("USER", &TPOP3Server::USER);
  Add("PASS", &TPOP3Server::PASS);
  Add("LIST", &TPOP3Server::LIST);
  Add("RETR", &TPOP3Server::RETR);
  Add("DELE", &TPOP3Server::DELE);
  Add("UIDL", &TPOP3Server::UIDL);
  Add("STAT", &TPOP3Server::STAT);
  Add("TOP", &TPOP3Server::TOP);
  Add("NOOP", &TPOP3Server::NOOP);
  Add("APOP", &TPOP3Server::APOP);
  Add("RSET", &TPOP3Server::RSET);
  Add("QUIT", &TPOP3Server::QUIT, /*disconnect=*/true);
}

bool TPOP3Server::LoggedIn(TCommand& command) {
  if (command.ThreadAs<TPOP3ServerThread>().Authenticated) return true;
  // The client is answered here, so the caller only returns.
  Reply(command, kPOP3PleaseLoginFirst);
  return false;
}

void TPOP3Server::NotHandled(TCommand& command) {
  // The reply names the command word as registered, not as the client typed it.
  Reply(command, kPOP3NotHandledPrefix + command.CommandHandler.Command);
}

void TPOP3Server::USER(TCommand& command) {
  auto& thread = command.ThreadAs<TPOP3ServerThread>();
  // A USER with no argument keeps the earlier name. Authenticated is left as it is, so the mailbox
  // handlers check the login again.
  if (!command.Params.empty()) thread.Username = command.Params.front();
  Reply(command, kPOP3PasswordRequired);
}

void TPOP3Server::PASS(TCommand& command) {
  auto& thread = command.ThreadAs<TPOP3ServerThread>();
  if (!command.Params.empty()) thread.Password = command.Params.front();
  if (CheckUser) CheckUser(thread);
  // CheckUser as bound by BindMailbox only ever sets Authenticated. A wrong PASS after a good one
  // therefore still gets the login-OK reply.
  Reply(command, thread.Authenticated ? kPOP3LoginOK : kPOP3LoginFailed);
}

void TPOP3Server::STAT(TCommand& command) {
  if (!LoggedIn(command)) return;
  if (OnSTAT)
    OnSTAT(command);
  else
    NotHandled(command);
}

void TPOP3Server::LIST(TCommand& command) {
  if (!LoggedIn(command)) return;
  // A missing or unreadable argument asks for the whole listing through kNoMessageNumber. RETR
  // passes the same value on to its callback.
  const int64_t number = JoinedNumber(command).value_or(kNoMessageNumber);
  if (OnLIST)
    OnLIST(command, number);
  else
    NotHandled(command);
}

void TPOP3Server::RETR(TCommand& command) {
  if (!LoggedIn(command)) return;
  const int64_t number = JoinedNumber(command).value_or(kNoMessageNumber);
  if (OnRETR)
    OnRETR(command, number);
  else
    NotHandled(command);
}

void TPOP3Server::DELE(TCommand& command) {
  if (!LoggedIn(command)) return;
  std::optional<int64_t> number = JoinedNumber(command);
  // Unlike LIST and RETR, a bad number is refused here, before the callback.
  if (!number) {
    Reply(command, kPOP3InvalidMessageNumber);
    return;
  }
  if (OnDELE)
    OnDELE(command, *number);
  else
    NotHandled(command);
}

void TPOP3Server::TOP(TCommand& command) {
  if (!LoggedIn(command)) return;
  // Each word is read on its own, and both are required: "TOP 1" gets the syntax error, and any
  // third word is ignored.
  std::optional<int64_t> number = NumberParam(command, 0);
  std::optional<int64_t> lines = NumberParam(command, 1);
  if (!number || !lines) {
    Reply(command, kPOP3InvalidSyntax);
    return;
  }
  if (OnTOP)
    OnTOP(command, *number, *lines);
  else
    NotHandled(command);
}

void TPOP3Server::UIDL(TCommand& command) {
  if (!LoggedIn(command)) return;
  if (OnUIDL)
    OnUIDL(command);
  else
    NotHandled(command);
}

void TPOP3Server::APOP(TCommand& command) {
  // APOP is accepted only before login.
  if (command.ThreadAs<TPOP3ServerThread>().Authenticated) {
    Reply(command, kPOP3WrongState);
    return;
  }
  if (OnAPOP)
    OnAPOP(command);
  else
    NotHandled(command);
}

void TPOP3Server::RSET(TCommand& command) {
  if (!LoggedIn(command)) return;
  if (OnRSET)
    OnRSET(command);
  else
    NotHandled(command);
}

// Answered without a login check, in any state.
void TPOP3Server::NOOP(TCommand& command) { Reply(command, kPOP3NOOP); }

void TPOP3Server::QUIT(TCommand& command) {
  // The deletions are carried out before the client hears that the session
  // is over; a failure there ends the connection without this reply.
  if (command.ThreadAs<TPOP3ServerThread>().Authenticated && OnQUIT) OnQUIT(command);
  Reply(command, kPOP3Closing);
}

}  // namespace mailwick
