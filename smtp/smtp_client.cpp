#include "smtp/smtp_client.h"

#include <unistd.h>

#include <algorithm>
#include <climits>

#include "core/text.h"
#include "message/message.h"

namespace mailwick {

namespace {

constexpr int kReplyGreeting = 220;
constexpr int kReplyServiceClosing = 421;
constexpr int kReplyOk = 250;
constexpr int kReplyWillForward = 251;
constexpr int kReplyStartMailInput = 354;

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
  ReadReply({kReplyGreeting}, ReplyTimeout);
  Schemes.clear();
  const std::string name = HeloName.empty() ? LocalHostName() : HeloName;
  if (UseEhlo && Command("EHLO " + name, {}, ReplyTimeout) == kReplyOk) {
    NoteAuthSchemes(Connection.LastCmdResult());
    return;
  }
  Command("HELO " + name, {kReplyOk}, ReplyTimeout);
}

void TSMTP::NoteAuthSchemes(const TRFCReply& reply) {
  for (const std::string& line : reply.Text) {
    if (!StartsWithText(line, "AUTH ") && !StartsWithText(line, "AUTH=")) continue;
    std::string words = line.substr(5);
    std::replace(words.begin(), words.end(), '=', ' ');
    for (const std::string& word : SplitText(words, ' '))
      if (!word.empty()) Schemes.push_back(word);
  }
}

void TSMTP::Send(TMessage& message) {
  Guarded([&] {
    Command("RSET", {}, ReplyTimeout);
    Command("MAIL FROM:<" + message.From.Address + ">", {kReplyOk}, ReplyTimeout);
    for (const TEMailAddressList* list : {&message.Recipients, &message.CCList, &message.BccList})
      for (const TEMailAddressItem& recipient : *list)
        Command("RCPT TO:<" + recipient.Address + ">", {kReplyOk, kReplyWillForward}, ReplyTimeout);
    Command("DATA", {kReplyStartMailInput}, ReplyTimeout);
    message.ExtraHeaders.SetValue("X-Mailer", MailAgent);
    message.SendMsg(Connection);
    Command(".", {kReplyOk}, DataEndTimeout);
  });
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
