// The mailbox behind the POP3 server: checks a login against the account
// table and serves the account's inbound folder. A message number is the
// number in a file's name (00007.msg is message 7); DELE only marks a file,
// and the marks are carried out when the account's session ends with QUIT,
// after which the folder is renumbered from 1.
//
// The handlers decide and return the answer to send, as the bytes that go
// on the wire (every line with CR LF), so a message leaves in one write;
// BindMailbox connects them to the server's events, which write it. Every handler but
// CheckUser and QUIT first checks the login again, because the server never
// takes a login back: the account may have been removed or its password
// changed since, or USER given anew.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/logs.h"
#include "core/mail_store.h"
#include "core/main_window.h"
#include "core/pending_deletes.h"
#include "core/settings.h"
#include "platform/files.h"

namespace mailwick {

class TPOP3Server;

// Answer to a command whose login no longer names an account with that password.
inline constexpr const char* kPOP3LoginNoLongerValid = "-ERR Login no longer valid";

struct TPOP3Login {
  std::string Username;
  std::string Password;
  // The connection's record of the files its RETR and TOP read, by number;
  // null: none kept.
  std::map<int64_t, TFileIdentity>* FilesRead = nullptr;
};

class TPOP3Mailbox {
 public:
  // The lines of one answer, each to be sent with CR LF.
  using TAnswer = std::vector<std::string>;

  TPOP3Mailbox(const TSettings& settings, TLogs& logs, TMailStore& store, TPendingDeletes& pendingDeletes);

  // True when the user name (any letter case) names an account whose
  // password equals the given one exactly. Logs the refusal.
  bool CheckUser(const TPOP3Login& login);

  // "+OK " + count + " " + total size.
  std::string STATText(const TPOP3Login& login);
  // kNoMessageNumber: the whole listing closed by "."; a number: its one line.
  std::string LISTText(const TPOP3Login& login, int64_t number);
  // The file's lines as stored (its own "." closes the answer). Throws when a
  // tested file cannot be read: the connection then ends without an answer.
  std::string RETRText(const TPOP3Login& login, int64_t number);
  // The header lines, the empty line and the first `lines` body lines.
  std::string TOPText(const TPOP3Login& login, int64_t number, int64_t lines);
  // Marks the file, as it is now, for deletion at QUIT.
  std::string DELEText(const TPOP3Login& login, int64_t number);
  // Carries out the account's marks (those whose path still holds the file
  // that was marked) and renumbers its inbound.
  void QUIT(const TPOP3Login& login);

  // The same answers as lines without their CR LF.
  TAnswer STAT(const TPOP3Login& login) { return AnswerLines(STATText(login)); }
  TAnswer LIST(const TPOP3Login& login, int64_t number) { return AnswerLines(LISTText(login, number)); }
  TAnswer RETR(const TPOP3Login& login, int64_t number) { return AnswerLines(RETRText(login, number)); }
  TAnswer TOP(const TPOP3Login& login, int64_t number, int64_t lines) {
    return AnswerLines(TOPText(login, number, lines));
  }
  TAnswer DELE(const TPOP3Login& login, int64_t number) { return AnswerLines(DELEText(login, number)); }
  static TAnswer AnswerLines(const std::string& text);

  // Lists every account's inbound on a thread of its own (ending one begun
  // before), so the first STAT after a start finds the listing of a large
  // inbound ready instead of reading the folder while the client waits. A
  // STAT that comes sooner waits for that folder's listing under its lock.
  void ListInboundsAhead();

  // The path message `number` of the account has: inbound folder + 00007.msg.
  std::string MessagePath(const TClientRec& client, int64_t number) const;

 private:
  // The account, when the login still names it with its password.
  std::optional<TClientRec> Account(const TPOP3Login& login) const;
  // The file's content, read under the inbound's lock, so no renumbering
  // moves another file onto the path between test and read; std::nullopt
  // when there is no message of that number. Notes which file the login read
  // under that number, so its DELE can tell a renumbered one.
  std::optional<std::string> ReadMessage(const TPOP3Login& login, const TClientRec& client, int64_t number);
  void LogAnswer(const std::string& line);

  const TSettings& Settings;
  TLogs& Logs;
  TMailStore& Store;
  TPendingDeletes& PendingDeletes;
  std::jthread LookAhead;  // last: ends before the parts it uses
};

// Binds the mailbox to the server's events (POP3Server1CheckUser, ...):
// writes each answer and shows a client being served in the tray while a
// mailbox command runs.
void BindMailbox(TPOP3Server& server, TPOP3Mailbox& mailbox, const TMainWindowLink& mainWindow);

}  // namespace mailwick
