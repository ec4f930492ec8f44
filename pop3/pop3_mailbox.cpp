#include "pop3/pop3_mailbox.h"

#include <filesystem>
#include <system_error>

#include "platform/files.h"
#include "pop3/pop3_server.h"

namespace mailwick {

namespace {

constexpr const char* kEndOfAnswer = ".";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kEndOfAnswerLine = ".\r\n";

// The file's lines as RETR and TOP send them: split at LF, a CR before it
// dropped, every line then ended with CR LF (no empty line after a final
// line end). A file that already has exactly that form, as every file
// Mailwick writes does, is returned as it is; otherwise `converted` holds it.
std::string_view LinesWithCRLF(std::string_view text, std::string& converted) {
  bool asIs = text.empty() || text.back() == '\n';
  for (size_t at = text.find('\n'); asIs && at != std::string_view::npos; at = text.find('\n', at + 1))
    asIs = at > 0 && text[at - 1] == '\r';
  if (asIs) return text;
  converted.reserve(text.size() + text.size() / 16 + 2);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    size_t stop = end;
    if (stop > start && text[stop - 1] == '\r') --stop;
    converted.append(text.substr(start, stop - start)).append(kLineEnd);
    start = end + 1;
  }
  return converted;
}

// Whether the last of these CR LF-ended lines is ".".
bool EndsWithTerminator(std::string_view lines) {
  return lines == kEndOfAnswerLine || lines.ends_with("\r\n.\r\n");
}

std::string Line(std::string_view text) {
  std::string line;
  line.reserve(text.size() + kLineEnd.size());
  line.append(text).append(kLineEnd);
  return line;
}

std::string CountAndSize(int64_t count, int64_t bytes) {
  return "+OK " + std::to_string(count) + " " + std::to_string(bytes);
}

std::string UserText(const TPOP3Login& login) { return " from: " + login.Username; }

TPOP3Login LoginOf(TCommand& command) {
  auto& thread = command.ThreadAs<TPOP3ServerThread>();
  return {thread.Username, thread.Password, &thread.FilesRead};
}

}  // namespace

TPOP3Mailbox::TAnswer TPOP3Mailbox::AnswerLines(const std::string& text) {
  TAnswer lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(kLineEnd, start);
    if (end == std::string::npos) end = text.size();
    lines.emplace_back(text, start, end - start);
    start = end + kLineEnd.size();
  }
  return lines;
}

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

std::optional<std::string> TPOP3Mailbox::ReadMessage(const TPOP3Login& login, const TClientRec& client,
                                                     int64_t number) {
  // Numbers below 1 name no message file, whatever the folder holds.
  if (number < 1) return std::nullopt;
  const std::string path = MessagePath(client, number);
  TMailStore::TFolderLock guard = Store.LockFolder(Store.InboundFolder(client.address));
  TFileIdentity identity;
  std::optional<std::string> content = ReadRegularFile(path, &identity);
  if (content && login.FilesRead) (*login.FilesRead)[number] = identity;
  return content;
}

void TPOP3Mailbox::ListInboundsAhead() {
  LookAhead = {};  // asks the one before to stop, and waits for it
  try {
    LookAhead = std::jthread([this](std::stop_token stop) {
      for (const TClientRec& client : Settings.Clients()) {
        if (stop.stop_requested()) return;
        try {
          Store.InboundSnapshot(client);
        } catch (const std::exception&) {
          // Nothing lost: the first STAT lists the folder itself.
        }
      }
    });
  } catch (const std::system_error&) {
    // No thread to spare: the first STAT of each inbound lists it.
  }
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

std::string TPOP3Mailbox::STATText(const TPOP3Login& login) {
  std::optional<TClientRec> client = Account(login);
  if (!client) return Line(kPOP3LoginNoLongerValid);
  Logs.LogDebug(TLogName::Pop, "STAT" + UserText(login));
  const std::shared_ptr<const TMessageFolderSnapshot> listing = Store.InboundSnapshot(*client);
  const std::string reply = CountAndSize(listing->Count, listing->Bytes);
  LogAnswer(reply);
  return Line(reply);
}

std::string TPOP3Mailbox::LISTText(const TPOP3Login& login, int64_t number) {
  std::optional<TClientRec> client = Account(login);
  if (!client) return Line(kPOP3LoginNoLongerValid);
  Logs.LogDebug(TLogName::Pop, "LIST " + std::to_string(number) + UserText(login));

  if (number != kNoMessageNumber) {
    // One message asked for: one line, as RFC 1939 has it, so the client
    // does not read a listing where it expects a single answer.
    if (number < 1) return Line(kPOP3InvalidMessageNumber);
    std::error_code error;  // also for a folder in the file's place
    const uintmax_t size = std::filesystem::file_size(MessagePath(*client, number), error);
    if (error) return Line(kPOP3InvalidMessageNumber);
    const std::string reply = "+OK " + std::to_string(number) + " " + std::to_string(size);
    LogAnswer(reply);
    return Line(reply);
  }

  const std::shared_ptr<const TMessageFolderSnapshot> listing = Store.InboundSnapshot(*client);
  const std::string reply = CountAndSize(listing->Count, listing->Bytes);
  LogAnswer(reply);
  std::string answer;
  answer.reserve(reply.size() + listing->Listing.size() + 2 * kLineEnd.size() + kEndOfAnswerLine.size());
  answer.append(reply).append(kLineEnd);
  if (!listing->Listing.empty()) answer.append(listing->Listing).append(kLineEnd);
  answer.append(kEndOfAnswerLine);
  LogAnswer(kEndOfAnswer);
  return answer;
}

std::string TPOP3Mailbox::RETRText(const TPOP3Login& login, int64_t number) {
  std::optional<TClientRec> client = Account(login);
  if (!client) return Line(kPOP3LoginNoLongerValid);
  Logs.LogLine(TLogName::Pop, "RETR " + std::to_string(number) + UserText(login));

  std::optional<std::string> content = ReadMessage(login, *client, number);
  if (!content) return Line(kPOP3InvalidMessageNumber);
  std::string converted;
  // The file's lines each with CR LF: its size when stored with CR LF ends.
  const std::string_view lines = LinesWithCRLF(*content, converted);
  const std::string reply = "+OK " + std::to_string(lines.size());

  // Sent as stored: dots are already doubled in the file, whose last line
  // "." ends the answer. A file that lacks it (not written by Mailwick) gets
  // one, so the client is not left waiting.
  const bool terminated = EndsWithTerminator(lines);
  std::string answer;
  answer.reserve(reply.size() + kLineEnd.size() + lines.size() + kEndOfAnswerLine.size());
  answer.append(reply).append(kLineEnd).append(lines);
  if (!terminated) answer.append(kEndOfAnswerLine);
  return answer;
}

std::string TPOP3Mailbox::TOPText(const TPOP3Login& login, int64_t number, int64_t lines) {
  std::optional<TClientRec> client = Account(login);
  if (!client) return Line(kPOP3LoginNoLongerValid);
  Logs.LogDebug(TLogName::Pop, "TOP " + std::to_string(number) + UserText(login));

  std::optional<std::string> content = ReadMessage(login, *client, number);
  if (!content) return Line(kPOP3InvalidMessageNumber);
  std::string converted;
  std::string_view fileLines = LinesWithCRLF(*content, converted);
  if (EndsWithTerminator(fileLines)) fileLines.remove_suffix(kEndOfAnswerLine.size());

  std::string answer = Line("+OK");
  // -1 while in the header; the empty line that ends it makes 0, and every
  // later line counts one body line.
  int64_t bodyLines = -1;
  size_t start = 0;
  while (start < fileLines.size()) {
    const size_t end = fileLines.find('\n', start) + 1;  // every line ends with CR LF here
    const std::string_view line = fileLines.substr(start, end - start);
    if (line == kLineEnd || bodyLines >= 0) ++bodyLines;
    answer.append(line);
    start = end;
    if (bodyLines >= lines) break;
  }
  answer.append(kEndOfAnswerLine);
  return answer;
}

std::string TPOP3Mailbox::DELEText(const TPOP3Login& login, int64_t number) {
  std::optional<TClientRec> client = Account(login);
  if (!client) return Line(kPOP3LoginNoLongerValid);
  Logs.LogDebug(TLogName::Pop, "DELE " + std::to_string(number) + UserText(login));

  if (number < 1) return Line(kPOP3InvalidMessageNumber);
  const std::string path = MessagePath(*client, number);
  // Test and mark under the folder's lock: the mark records the very file
  // that was found, never one a renumbering moved onto the path meanwhile.
  TMailStore::TFolderLock guard = Store.LockFolder(Store.InboundFolder(client->address));
  // A client deletes what it has read: when another connection renumbered
  // the folder since, the number names another message, which stays. The
  // file read is marked; QUIT checks it in full before it deletes.
  if (login.FilesRead) {
    auto read = login.FilesRead->find(number);
    if (read != login.FilesRead->end()) {
      if (!LooksLikeRegularFile(path, read->second)) return Line(kPOP3InvalidMessageNumber);
      PendingDeletes.Mark(path, read->second);
      return Line("+OK");
    }
  }
  const std::optional<TFileIdentity> identity = IdentifyRegularFile(path);
  if (!identity) return Line(kPOP3InvalidMessageNumber);
  PendingDeletes.Mark(path, *identity);
  return Line("+OK");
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
    TTrayStateScope serving(*link, TTrayState::ClientServed);
    command.Connection().Write(box->STATText(LoginOf(command)));
  };
  server.OnLIST = [box, link](TCommand& command, int64_t number) {
    TTrayStateScope serving(*link, TTrayState::ClientServed);
    command.Connection().Write(box->LISTText(LoginOf(command), number));
  };
  server.OnRETR = [box, link](TCommand& command, int64_t number) {
    TTrayStateScope serving(*link, TTrayState::ClientServed);
    command.Connection().Write(box->RETRText(LoginOf(command), number));
  };
  server.OnTOP = [box, link](TCommand& command, int64_t number, int64_t lines) {
    TTrayStateScope serving(*link, TTrayState::ClientServed);
    command.Connection().Write(box->TOPText(LoginOf(command), number, lines));
  };
  server.OnDELE = [box, link](TCommand& command, int64_t number) {
    TTrayStateScope serving(*link, TTrayState::ClientServed);
    command.Connection().Write(box->DELEText(LoginOf(command), number));
  };
  server.OnQUIT = [box](TCommand& command) { box->QUIT(LoginOf(command)); };
  server.OnStarted = [box] { box->ListInboundsAhead(); };
}

}  // namespace mailwick
