#include "smtp/smtp_client.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <optional>

#include "core/text.h"
#include "message/message.h"

namespace mailwick {

namespace {

constexpr int kReplyGreeting = 220;
constexpr int kReplyServiceClosing = 421;
constexpr int kReplyOk = 250;
constexpr int kReplyWillForward = 251;
constexpr int kReplyStartMailInput = 354;
constexpr size_t kJoinEndOfDataBelow = 1024 * 1024;

std::string JoinReplyText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty()) text += ' ';
    text += line;
  }
  return text;
}

}  // namespace

TSMTPReplyError::TSMTPReplyError(int code, std::vector<std::string> text)
    : std::runtime_error(JoinReplyText(text)), Code(code), Text(std::move(text)) {}

std::string LocalHostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

TSMTP::~TSMTP() { Connection.Disconnect(); }

template <typename TStep>
auto TSMTP::Guarded(TStep step) {
  try {
    return step();
  } catch (const TConnectionError&) {
    // After a lost or timed-out reply the conversation is out of step: a late
    // answer would be taken for the next command's. Start over on a new one.
    Connection.Disconnect();
    throw;
  }
}

int TSMTP::ReadReply(std::initializer_list<int> accepted, int timeoutMs) {
  Connection.ReadTimeout = timeoutMs;
  const int code = Connection.GetInternalResponse();
  // "421 Service not available, closing transmission channel" (RFC 5321
  // 3.8): the server is going away, so the next message needs a new
  // connection rather than failing on this one.
  if (code == kReplyServiceClosing) Connection.Disconnect();
  if (accepted.size() != 0 && std::find(accepted.begin(), accepted.end(), code) == accepted.end())
    throw TSMTPReplyError(code, Connection.LastCmdResult().Text);
  return code;
}

int TSMTP::Command(std::string_view command, std::initializer_list<int> accepted, int timeoutMs) {
  Connection.WriteLn(command);
  return ReadReply(accepted, timeoutMs);
}

void TSMTP::Connect(int timeoutMs) {
  Connection.Connect(Host, Port, timeoutMs);
  if (auto* socket = dynamic_cast<TSocketIOHandler*>(Connection.IOHandler())) socket->SetSendTimeout(kSMTPSendTimeout);
  try {
    Guarded([this] { Greet(); });
  } catch (...) {
    Disconnect();
    throw;
  }
}

void TSMTP::Greet() {
  Schemes.clear();
  Pipelines = false;
  ReadReply({kReplyGreeting}, ReplyTimeout);
  const std::string name = HeloName.empty() ? LocalHostName() : HeloName;
  if (UseEhlo && Command("EHLO " + name, {}, ReplyTimeout) == kReplyOk) {
    NoteExtensions(Connection.LastCmdResult());
    return;
  }
  Command("HELO " + name, {kReplyOk}, ReplyTimeout);
}

void TSMTP::NoteExtensions(const TRFCReply& reply) {
  // The first line is the server's name; each later one names an extension.
  for (size_t i = 1; i < reply.Text.size(); ++i)
    if (SameText(Trim(reply.Text[i]), "PIPELINING")) Pipelines = true;
  for (const std::string& line : reply.Text) {
    if (!StartsWithText(line, "AUTH ") && !StartsWithText(line, "AUTH=")) continue;
    std::string words = line.substr(5);
    std::replace(words.begin(), words.end(), '=', ' ');
    for (const std::string& word : SplitText(words, ' '))
      if (!word.empty()) Schemes.push_back(word);
  }
}

void TSMTP::Send(TMessage& message) {
  std::vector<std::string> recipients;
  for (const TEMailAddressList* list : {&message.Recipients, &message.CCList, &message.BccList})
    for (const TEMailAddressItem& recipient : *list) recipients.push_back(recipient.Address);
  Guarded([&] {
    if (UsePipelining && Pipelines)
      OpenDataPipelined(message, recipients);
    else
      OpenDataInSteps(message, recipients);
    message.ExtraHeaders.SetValue("X-Mailer", MailAgent);
    std::string text = message.MessageText();
    // A usual message and its end go in one write; a large one is not copied
    // once more for the sake of three bytes.
    if (text.size() < kJoinEndOfDataBelow) {
      text += ".\r\n";
      Connection.Write(text);
    } else {
      Connection.Write(text);
      Connection.Write(".\r\n");
    }
    ReadReply({kReplyOk}, DataEndTimeout);
  });
}

void TSMTP::OpenDataInSteps(const TMessage& message, const std::vector<std::string>& recipients) {
  Command("RSET", {}, ReplyTimeout);
  Command("MAIL FROM:<" + message.From.Address + ">", {kReplyOk}, ReplyTimeout);
  for (const std::string& recipient : recipients)
    Command("RCPT TO:<" + recipient + ">", {kReplyOk, kReplyWillForward}, ReplyTimeout);
  Command("DATA", {kReplyStartMailInput}, ReplyTimeout);
}

void TSMTP::OpenDataPipelined(const TMessage& message, const std::vector<std::string>& recipients) {
  // DATA joins the group only for a single recipient: when that one is
  // refused the server has no recipient and must refuse DATA (RFC 2920
  // section 3.1). With several, one refused and another accepted, the server
  // would start taking the text of a message that must not go; so there
  // DATA waits for the RCPT replies.
  const bool dataInGroup = recipients.size() == 1;
  std::string group = "RSET\r\nMAIL FROM:<" + message.From.Address + ">\r\n";
  for (const std::string& recipient : recipients) group += "RCPT TO:<" + recipient + ">\r\n";
  if (dataInGroup) group += "DATA\r\n";
  Connection.Write(group);

  // Every reply of the group is read, so the conversation stays in step for
  // the next transaction; the first refusal is the one reported.
  std::optional<TSMTPReplyError> refusal;
  auto check = [&](std::initializer_list<int> accepted) {
    try {
      ReadReply(accepted, ReplyTimeout);
    } catch (const TSMTPReplyError& error) {
      if (!refusal) refusal = error;
    }
    // A 421 has closed the connection: no further reply will come.
    if (!Connection.Connected()) {
      if (refusal) throw *refusal;
      throw TSMTPReplyError(Connection.LastCmdResult().NumericCode, Connection.LastCmdResult().Text);
    }
  };
  check({});
  check({kReplyOk});
  for (size_t i = 0; i < recipients.size(); ++i) check({kReplyOk, kReplyWillForward});
  if (!dataInGroup) {
    if (refusal) throw *refusal;
    Command("DATA", {kReplyStartMailInput}, ReplyTimeout);
    return;
  }
  const int code = ReadReply({}, ReplyTimeout);
  if (refusal) {
    // A server that wants the text in spite of the refusal gets none: the
    // transaction is abandoned with the connection, so nothing is delivered.
    if (code == kReplyStartMailInput) Connection.Disconnect();
    throw *refusal;
  }
  if (code != kReplyStartMailInput) throw TSMTPReplyError(code, Connection.LastCmdResult().Text);
}

void TSMTP::Disconnect() {
  if (Connection.Connected()) {
    try {
      Connection.WriteLn("QUIT");
    } catch (const TConnectionError&) {
      // The peer is gone already; closing is all that is left to do.
    }
  }
  Connection.Disconnect();
}

}  // namespace mailwick
