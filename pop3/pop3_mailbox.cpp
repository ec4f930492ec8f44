#include "pop3/pop3_mailbox.h"

#include <filesystem>

#include "platform/files.h"
#include "pop3/pop3_server.h"

namespace mailwick {

namespace {

constexpr const char* kEndOfAnswer = ".";

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    size_t stop = end;
    if (stop > start && text[stop - 1] == '\r') --stop;
    lines.emplace_back(text, start, stop - start);
    start = end + 1;
  }
  return lines;
}

bool EndsWithTerminator(const std::vector<std::string>& lines) {
  return !lines.empty() && lines.back() == kEndOfAnswer;
}

std::string UserText(const TPOP3Login& login) { return " from: " + login.Username; }

// A client is shown as being served while a mailbox command runs.
class TTrayServing {
 public:
  explicit TTrayServing(const TMainWindowLink& mainWindow) : MainWindow(mainWindow) {
    MainWindow.SetTrayState(TTrayState::ClientServed);
  }
  ~TTrayServing() { MainWindow.SetTrayState(TTrayState::Idle); }
  TTrayServing(const TTrayServing&) = delete;
  TTrayServing& operator=(const TTrayServing&) = delete;

 private:
  const TMainWindowLink& MainWindow;
};

TPOP3Login LoginOf(TCommand& command) {
  auto& thread = command.ThreadAs<TPOP3ServerThread>();
  return {thread.Username, thread.Password, &thread.FilesRead};
}

void WriteAnswer(TCommand& command, const TPOP3Mailbox::TAnswer& answer) {
  TTCPConnection& connection = command.Connection();
  connection.OpenWriteBuffer();
  for (const std::string& line : answer) connection.WriteLn(line);
  connection.CloseWriteBuffer();
}

}  // namespace

TPOP3Mailbox::TPOP3Mailbox(const TSettings& settings, TLogs& logs, TMailStore& store,
                           TPendingDeletes& pendingDeletes)
    : Settings(settings), Logs(logs), Store(store), PendingDeletes(pendingDeletes) {}

std::optional<TClientRec> TPOP3Mailbox::Account(const TPOP3Login& login) const {
  std::optional<TClientRec> client = Settings.FindClientByUser(login.Username);
  if (!client || client->password != login.Password) return std::nullopt;
  return client;
}

std::string TPOP3Mailbox::MessagePath(const TClientRec& client, int64_t number) const {
  return Store.InboundFolder(client.address) + "/" + MessageFileName(number);
}

std::optional<std::vector<std::string>> TPOP3Mailbox::ReadMessage(const TPOP3Login& login, const TClientRec& client,
                                                                  int64_t number) {
  // Numbers below 1 name no message file, whatever the folder holds.
  if (number < 1) return std::nullopt;
  const std::string path = MessagePath(client, number);
  TMailStore::TFolderLock guard = Store.LockFolder(Store.InboundFolder(client.address));
  if (!FileExists(path)) return std::nullopt;
  if (login.FilesRead) {
    if (std::optional<TFileIdentity> identity = IdentifyFile(path)) (*login.FilesRead)[number] = *identity;
  }
  return SplitLines(ReadWholeFile(path));
}

void TPOP3Mailbox::LogAnswer(const std::string& line) { Logs.LogDebug(TLogName::Pop, line); }

bool TPOP3Mailbox::CheckUser(const TPOP3Login& login) {
  Logs.LogDebugSeparator(TLogName::Pop);
  if (Account(login)) {
    Logs.LogDebug(TLogName::Pop, "Connection from: " + login.Username + " accepted");
    return true;
  }
  Logs.LogLine(TLogName::Pop, "Connection from: " + login.Username + " refused");
  return false;
}

TPOP3Mailbox::TAnswer TPOP3Mailbox::STAT(const TPOP3Login& login) {
  std::optional<TClientRec> client = Account(login);
  if (!client) return {kPOP3LoginNoLongerValid};
  Logs.LogDebug(TLogName::Pop, "STAT" + UserText(login));
  const TFolderListing listing = Store.ListInbound(*client);
  const std::string reply = "+OK " + std::to_string(listing.Count) + " " + std::to_string(listing.Bytes);
  LogAnswer(reply);
  return {reply};
}

TPOP3Mailbox::TAnswer TPOP3Mailbox::LIST(const TPOP3Login& login, int64_t number) {
  std::optional<TClientRec> client = Account(login);
  if (!client) return {kPOP3LoginNoLongerValid};
  Logs.LogDebug(TLogName::Pop, "LIST " + std::to_string(number) + UserText(login));

  if (number != kNoMessageNumber) {
    // One message asked for: one line, as RFC 1939 has it, so the client
    // does not read a listing where it expects a single answer.
    if (number < 1) return {kPOP3InvalidMessageNumber};
    std::error_code error;  // also for a folder in the file's place
    const uintmax_t size = std::filesystem::file_size(MessagePath(*client, number), error);
    if (error) return {kPOP3InvalidMessageNumber};
    const std::string reply = "+OK " + std::to_string(number) + " " + std::to_string(size);
    LogAnswer(reply);
    return {reply};
  }

  const TFolderListing listing = Store.ListInbound(*client);
  TAnswer answer{"+OK " + std::to_string(listing.Count) + " " + std::to_string(listing.Bytes)};
  LogAnswer(answer.front());
  for (std::string& line : SplitLines(listing.Listing)) answer.push_back(std::move(line));
  answer.emplace_back(kEndOfAnswer);
  LogAnswer(kEndOfAnswer);
  return answer;
}

TPOP3Mailbox::TAnswer TPOP3Mailbox::RETR(const TPOP3Login& login, int64_t number) {
  std::optional<TClientRec> client = Account(login);
  if (!client) return {kPOP3LoginNoLongerValid};
  Logs.LogLine(TLogName::Pop, "RETR " + std::to_string(number) + UserText(login));

  std::optional<std::vector<std::string>> lines = ReadMessage(login, *client, number);
  if (!lines) return {kPOP3InvalidMessageNumber};
  // The file's lines each with CR LF: its size when stored with CR LF ends.
  size_t octets = 0;
  for (const std::string& line : *lines) octets += line.size() + 2;

  TAnswer answer;
  answer.reserve(lines->size() + 2);
  answer.push_back("+OK " + std::to_string(octets));
  // Sent as stored: dots are already doubled in the file, whose last line
  // "." ends the answer. A file that lacks it (not written by Mailwick) gets
  // one, so the client is not left waiting.
  const bool terminated = EndsWithTerminator(*lines);
  for (std::string& line : *lines) answer.push_back(std::move(line));
  if (!terminated) answer.emplace_back(kEndOfAnswer);
  return answer;
}

TPOP3Mailbox::TAnswer TPOP3Mailbox::TOP(const TPOP3Login& login, int64_t number, int64_t lines) {
  std::optional<TClientRec> client = Account(login);
  if (!client) return {kPOP3LoginNoLongerValid};
  Logs.LogDebug(TLogName::Pop, "TOP " + std::to_string(number) + UserText(login));

  std::optional<std::vector<std::string>> fileLines = ReadMessage(login, *client, number);
  if (!fileLines) return {kPOP3InvalidMessageNumber};
  if (EndsWithTerminator(*fileLines)) fileLines->pop_back();

  TAnswer answer{"+OK"};
  // -1 while in the header; the empty line that ends it makes 0, and every
  // later line counts one body line.
  int64_t bodyLines = -1;
  for (std::string& line : *fileLines) {
    if (line.empty() || bodyLines >= 0) ++bodyLines;
    answer.push_back(std::move(line));
    if (bodyLines >= lines) break;
  }
  answer.emplace_back(kEndOfAnswer);
  return answer;
}

TPOP3Mailbox::TAnswer TPOP3Mailbox::DELE(const TPOP3Login& login, int64_t number) {
  std::optional<TClientRec> client = Account(login);
  if (!client) return {kPOP3LoginNoLongerValid};
  Logs.LogDebug(TLogName::Pop, "DELE " + std::to_string(number) + UserText(login));

  if (number < 1) return {kPOP3InvalidMessageNumber};
  const std::string path = MessagePath(*client, number);
  // Test and mark under the folder's lock: the mark records the very file
  // that was found, never one a renumbering moved onto the path meanwhile.
  TMailStore::TFolderLock guard = Store.LockFolder(Store.InboundFolder(client->address));
  if (!FileExists(path)) return {kPOP3InvalidMessageNumber};
  // A client deletes what it has read: when another connection renumbered
  // the folder since, the number names another message, which stays.
  if (login.FilesRead) {
    auto read = login.FilesRead->find(number);
    if (read != login.FilesRead->end() && IdentifyFile(path) != read->second) return {kPOP3InvalidMessageNumber};
  }
  PendingDeletes.Mark(path);
  return {"+OK"};
}

void TPOP3Mailbox::QUIT(const TPOP3Login& login) {
  Logs.LogDebug(TLogName::Pop, "QUIT" + UserText(login));
  std::optional<TClientRec> client = Settings.FindClientByUser(login.Username);
  if (!client) return;
  if (client->password == login.Password)
    Store.DeleteMarkedInbound(PendingDeletes, client->address);
  else
    Store.RenumberInbound(client->address);
}

void BindMailbox(TPOP3Server& server, TPOP3Mailbox& mailbox, const TMainWindowLink& mainWindow) {
  TPOP3Mailbox* box = &mailbox;
  const TMainWindowLink* link = &mainWindow;
  server.CheckUser = [box](TPOP3ServerThread& thread) {
    if (box->CheckUser({thread.Username, thread.Password})) thread.Authenticated = true;
  };
  server.OnSTAT = [box, link](TCommand& command) {
    TTrayServing serving(*link);
    WriteAnswer(command, box->STAT(LoginOf(command)));
  };
  server.OnLIST = [box, link](TCommand& command, int64_t number) {
    TTrayServing serving(*link);
    WriteAnswer(command, box->LIST(LoginOf(command), number));
  };
  server.OnRETR = [box, link](TCommand& command, int64_t number) {
    TTrayServing serving(*link);
    WriteAnswer(command, box->RETR(LoginOf(command), number));
  };
  server.OnTOP = [box, link](TCommand& command, int64_t number, int64_t lines) {
    TTrayServing serving(*link);
    WriteAnswer(command, box->TOP(LoginOf(command), number, lines));
  };
  server.OnDELE = [box, link](TCommand& command, int64_t number) {
    TTrayServing serving(*link);
    WriteAnswer(command, box->DELE(LoginOf(command), number));
  };
  server.OnQUIT = [box](TCommand& command) { box->QUIT(LoginOf(command)); };
}

}  // namespace mailwick
