#include "pop3/pop3_client.h"

#include <algorithm>

#include "core/text.h"
#include "message/message.h"

namespace mailwick {

void TPOP3::Connect(int timeoutMs) {
  Connection.OnStatus = OnStatus;
  Connection.ReadTimeout = ReadTimeoutMs;
  // A message with an overlong line is still mail to collect: refusing it
  // would stop the fetch at that message on every tick.
  Connection.MaxLineLength = 0;
  Connection.Connect(Host, Port, timeoutMs);
  ReadReply();
  RequireOk();
  SendCmd("USER " + Username);
  SendCmd("PASS " + Password);
}

int TPOP3::ReadReply() {
  std::string line = Connection.ReadLn();
  size_t blank = line.find(' ');
  std::string status = line.substr(0, blank);
  std::string text = blank == std::string::npos ? std::string() : line.substr(blank + 1);
  LastReply.Clear();
  LastReply.TextCode = status;
  LastReply.Text.push_back(text);
  if (SameText(status, "+OK"))
    LastReply.NumericCode = kPOP3Ok;
  else if (SameText(status, "-ERR"))
    LastReply.NumericCode = kPOP3Err;
  else
    throw TPOP3ProtocolError(std::string(kUnrecognizedPOP3Response) + "\r\n\"" + text + "\"");
  return LastReply.NumericCode;
}

void TPOP3::RequireOk() {
  if (LastReply.NumericCode != kPOP3Ok) throw TPOP3ReplyError(LastReply.Text.front());
}

int TPOP3::SendCmd(std::string_view command, bool okRequired) {
  Connection.WriteLn(command);
  int code = ReadReply();
  if (okRequired) RequireOk();
  return code;
}

int TPOP3::CheckMessages() {
  SendCmd("STAT");
  const std::string& text = LastReply.Text.front();
  // RFC 1939 asks for "+OK count size"; a server that sends the count alone
  // is read as meaning that count.
  std::string count = text.substr(0, text.find(' '));
  if (count.empty()) return 0;
  bool digits = std::all_of(count.begin(), count.end(), [](char c) { return c >= '0' && c <= '9'; });
  auto number = digits ? ParseInt32(count) : std::nullopt;
  if (!number) throw std::runtime_error("'" + count + "' is not a valid integer value");
  return *number;
}

bool TPOP3::Retrieve(int number, TMessage& message) {
  if (SendCmd("RETR " + std::to_string(number), false) != kPOP3Ok) return false;
  message.ProcessMessage(Connection);
  return true;
}

void TPOP3::Delete(int number) { SendCmd("DELE " + std::to_string(number)); }

void TPOP3::Disconnect() {
  if (!Connection.Connected()) return;
  // The reply to QUIT is not awaited; a peer already gone makes no failure
  // of an orderly end.
  try {
    Connection.WriteLn("QUIT");
  } catch (const TConnectionError&) {
  }
  Connection.Disconnect();
}

}  // namespace mailwick
