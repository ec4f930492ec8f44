/*
 * Runs the SMTP protocol for incoming connections. Each command word is registered on the command
 * server, and each connection keeps its envelope in its thread's TSMTPSession. Every decision
 * about a client, sender, recipient or finished message is left to the bound events. The state
 * goes None, then Helo after HELO, Mail after an accepted MAIL, Rcpt after an accepted RCPT, and
 * DataDone after a stored message; MAIL starts a new envelope and RSET clears it. Texts that come
 * from events are flattened to one reply line.
 */
#include "smtp/smtp_server.h"

#include <algorithm>
#include <optional>

#include "core/text.h"

namespace mailwick {

namespace {

constexpr std::string_view kMailParameter = "FROM:";
constexpr std::string_view kRcptParameter = "TO:";
constexpr std::string_view kXServerHeader = "X-Server";

constexpr int kServiceReady = 220;
constexpr int kClosing = 221;
constexpr int kServiceNotAvailable = 421;
constexpr int kOk = 250;
constexpr int kStartMailInput = 354;
constexpr int kCommandUnrecognised = 500;
constexpr int kParameterSyntaxError = 501;
constexpr int kBadSequence = 503;
constexpr int kExceededStorage = 552;

// Texts from elsewhere (a refusal, a failure) must stay one reply line.
std::string OneLine(std::string text) {
  // Each CR or LF becomes a blank, because a text with a line break would reach the client as two
  // replies and put the conversation out of step.
  std::replace_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return text;
}

// Every reply is one line: code, one blank, text -- also with an empty text,
// so the sequence error reads "503 ".
void WriteReply(TTCPConnection& connection, int code, std::string_view text) {
  connection.WriteLn(std::to_string(code) + " " + OneLine(std::string(text)));
}

// The session lives in the connection's thread object, so it carries the state from one command of
// that connection to the next.
TSMTPSession& SessionOf(TCommand& command) { return command.ThreadAs<TSMTPServerThread>().Session; }

// The text after a "FROM:" / "TO:" prefix (any case) as one address item.
std::optional<TEMailAddressItem> ParseParameterAddress(std::string_view parameter, std::string_view prefix) {
  if (parameter.size() < prefix.size() || UpperCase(parameter.substr(0, prefix.size())) != prefix)
    return std::nullopt;
  TEMailAddressItem item;
  item.SetText(TrimBlanks(parameter.substr(prefix.size())));
  return item;
}

// Clears only the envelope; each caller sets SMTPState itself.
void ResetTransaction(TSMTPSession& session) {
  session.From.clear();
  session.RCPTList.Clear();
}

}  // namespace

std::string FormatReplyText(std::string_view text, std::string_view argument) {
  std::string result(text);
  // Only the first "%s" is replaced: "Hello %s" with "mx.example.org" gives "Hello
  // mx.example.org". A text without "%s" comes back unchanged and the argument is dropped.
  if (const size_t at = result.find("%s"); at != std::string::npos) result.replace(at, 2, argument);
  return result;
}

void AddEnvelopeBcc(TMessage& message, const TEMailAddressList& rcptList) {
  const std::string to = message.Recipients.Text();
  const std::string cc = message.CCList.Text();
  for (const TEMailAddressItem& recipient : rcptList) {
    // A recipient counts as shown when its address occurs anywhere in the text of the To or Cc
    // list; only the others are added to BccList.
    if (to.find(recipient.Address) != std::string::npos) continue;
    if (cc.find(recipient.Address) != std::string::npos) continue;
    message.BccList.Add(recipient);
  }
}

TSMTPServer::TSMTPServer() {
  DefaultPort = kSMTPPort;
  ListenQueue = kDeepListenQueue;
  SetGreeting(TRFCReply(kServiceReady, Messages.Greeting));
  ReplyUnknownCommand = TRFCReply(kCommandUnrecognised, Messages.UnknownCommand);
  MaxConnectionReply = TRFCReply(kServiceNotAvailable, Messages.TooManyConnections);
  // Each connection then carries a TSMTPServerThread, which the casts in ConnectClient, SessionOf
  // and OnDisconnect rely on to reach its session.
  UsePeerThreadClass<TSMTPServerThread>();
  TTCPServer::OnConnect = [this](TPeerThread& thread) { ConnectClient(thread); };
  TTCPServer::OnDisconnect = [this](TPeerThread& thread) {
    if (OnClientDisconnect) OnClientDisconnect(dynamic_cast<TSMTPServerThread&>(thread).Session);
  };
  RegisterCommands();
}

TSMTPServer::~TSMTPServer() {
  // The connection threads call this object's members; they end first.
  try {
    SetActive(false);
  } catch (const std::exception&) {
    // The base class waits for whatever thread is still running.
  }
}

void TSMTPServer::SetGreetingText(std::string greeting) { SetGreeting(TRFCReply(kServiceReady, greeting)); }

void TSMTPServer::RegisterCommands() {
  // These words get 500 with ErrorReply and their parameters, not the unknown-command reply, and
  // AUTH is among them.
  for (const char* word : {"AUTH", "HELP", "SOML", "SEND", "SAML", "VRFY", "EXPN", "TURN"})
    AddCommand(word, [this](TCommand& command) { CommandNotSupported(command); });
  // CommandRSET writes nothing; the 250 comes from ReplyNormal.
  AddCommand("RSET", [this](TCommand& command) { CommandRSET(command); }).ReplyNormal =
      TRFCReply(kOk, Messages.RSetReply);
  AddCommand("DATA", [this](TCommand& command) { CommandDATA(command); });
  AddCommand("HELO", [this](TCommand& command) { CommandHELO(command); });
  AddCommand("EHLO", [this](TCommand& command) { CommandEHLO(command); });
  AddCommand("MAIL", [this](TCommand& command) { CommandMAIL(command); });
  // NOOP has no handler of its own, only its fixed 250.
  AddCommand("NOOP").ReplyNormal = TRFCReply(kOk, Messages.NoopReply);
  TCommandHandler& quit = AddCommand("QUIT");
  quit.ReplyNormal = TRFCReply(kClosing, Messages.QuitReply);
  // After the 221 the server closes the connection.
  quit.Disconnect = true;
  AddCommand("RCPT", [this](TCommand& command) { CommandRCPT(command); });
}

void TSMTPServer::ConnectClient(TPeerThread& thread) {
  TSMTPSession& session = dynamic_cast<TSMTPServerThread&>(thread).Session;
  // Set before the event, which judges the client by this address.
  session.PeerIP = thread.Connection().PeerIP();
  std::string refusalLine;
  if (OnClientConnect) OnClientConnect(session, refusalLine);
  if (refusalLine.empty()) return;
  // The refusal is written as the event gave it, with no code put before it, and the connection is
  // then closed.
  thread.Connection().WriteLn(OneLine(refusalLine));
  thread.Connection().Disconnect();
}

void TSMTPServer::CommandNotSupported(TCommand& command) {
  WriteReply(command.Connection(), kCommandUnrecognised, FormatReplyText(Messages.ErrorReply, command.UnparsedParams));
}

void TSMTPServer::CommandHELO(TCommand& command) {
  TSMTPSession& session = SessionOf(command);
  TTCPConnection& connection = command.Connection();
  // HELO is taken only from None, so a second one, or one after MAIL or RSET, gets 503.
  if (session.SMTPState != TSMTPState::None) {
    WriteReply(connection, kBadSequence, Messages.SequenceError);
  } else if (TrimBlanks(command.UnparsedParams).empty()) {
    // Written as it stands, with no code put before it, unlike the replies built by WriteReply.
    connection.WriteLn(Messages.HeloSyntaxError);
  } else {
    WriteReply(connection, kOk, FormatReplyText(Messages.HelloReply, command.UnparsedParams));
    session.HELO = true;
    session.SMTPState = TSMTPState::Helo;
  }
}

void TSMTPServer::CommandEHLO(TCommand& command) {
  // EHLO is always refused with 500, so a client has to fall back to HELO.
  WriteReply(command.Connection(), kCommandUnrecognised, Messages.EHLONotSupported);
}

void TSMTPServer::CommandMAIL(TCommand& command) {
  TSMTPSession& session = SessionOf(command);
  TTCPConnection& connection = command.Connection();
  // MAIL checks the HELO flag, not the state, so it may come at any point after HELO.
  if (!session.HELO) {
    WriteReply(connection, kParameterSyntaxError, Messages.NoHello);
    return;
  }
  // The envelope is cleared before the parameter is parsed, so a refused or malformed MAIL leaves
  // no earlier sender or recipients behind, and RCPT then gets 503.
  ResetTransaction(session);
  session.SMTPState = TSMTPState::Helo;
  const std::optional<TEMailAddressItem> sender = ParseParameterAddress(command.UnparsedParams, kMailParameter);
  if (!sender) {
    connection.WriteLn(Messages.MailParameterError);
    return;
  }
  // When OnCommandMAIL is unbound, `accept` stays false and every sender is refused.
  bool accept = false;
  if (OnCommandMAIL) OnCommandMAIL(session, sender->Address, accept);
  if (accept) {
    WriteReply(connection, kOk, FormatReplyText(Messages.AddressOkReply, sender->Text()));
    session.SMTPState = TSMTPState::Mail;
  } else {
    WriteReply(connection, kCommandUnrecognised, FormatReplyText(Messages.AddressErrorReply, sender->Text()));
  }
}

void TSMTPServer::CommandRCPT(TCommand& command) {
  TSMTPSession& session = SessionOf(command);
  TTCPConnection& connection = command.Connection();
  if (session.SMTPState != TSMTPState::Mail && session.SMTPState != TSMTPState::Rcpt) {
    WriteReply(connection, kBadSequence, Messages.SequenceError);
    return;
  }
  const std::optional<TEMailAddressItem> recipient = ParseParameterAddress(command.UnparsedParams, kRcptParameter);
  if (!recipient) {
    connection.WriteLn(Messages.RcptParameterError);
    return;
  }
  bool accept = false;
  bool toForward = false;
  std::string customError;
  if (OnCommandRCPT) OnCommandRCPT(session, recipient->Address, accept, toForward, customError);
  // A non-blank customError wins over `accept` and goes out with kRcptRefusalCode. Only an
  // accepted address enters RCPTList, the list the message is later stored for.
  if (!Trim(customError).empty()) {
    WriteReply(connection, kRcptRefusalCode, customError);
  } else if (accept) {
    session.RCPTList.Add(*recipient);
    session.SMTPState = TSMTPState::Rcpt;
    WriteReply(connection, kOk, FormatReplyText(Messages.AddressOkReply, recipient->Text()));
  } else {
    WriteReply(connection, kCommandUnrecognised, FormatReplyText(Messages.AddressErrorReply, recipient->Text()));
  }
}

void TSMTPServer::CommandDATA(TCommand& command) {
  TSMTPSession& session = SessionOf(command);
  // DATA needs at least one accepted recipient.
  if (session.SMTPState != TSMTPState::Rcpt) {
    WriteReply(command.Connection(), kBadSequence, Messages.SequenceError);
    return;
  }
  WriteReply(command.Connection(), kStartMailInput, Messages.StartDataReply);
  ReceiveMessage(command, session);
}

void TSMTPServer::ReceiveMessage(TCommand& command, TSMTPSession& session) {
  TTCPConnection& connection = command.Connection();
  TMessage message;
  // The text is kept as received, with no decoding or re-encoding.
  message.NoDecode = true;
  message.NoEncode = true;
  try {
    message.ProcessMessage(connection, TMessageScope::Whole, MaxMessageSize);
  } catch (const TMessageTooLarge&) {
    // Read to its "." already, so the client and the server stay in step.
    WriteReply(connection, kExceededStorage, Messages.TooLarge);
    // The state stays Rcpt and the envelope is kept.
    return;
  }

  // In place when the sender brought one, so the header order stays.
  message.Headers.SetValue(kXServerHeader, Messages.XServer);
  // Recipients known only from the envelope are added to BccList before the event sees the
  // message.
  AddEnvelopeBcc(message, session.RCPTList);

  std::string customError;
  if (OnReceiveMessageParsed) OnReceiveMessageParsed(session, message, session.RCPTList, customError);
  // An unbound OnReceiveMessageParsed leaves customError empty, so the client gets 250. A
  // non-blank error goes out with kDataRefusalCode, and the state stays Rcpt.
  if (!Trim(customError).empty()) {
    WriteReply(connection, kDataRefusalCode, customError);
    return;
  }
  WriteReply(connection, kOk, Messages.EndDataReply);
  // RCPT and DATA now get 503 until the next MAIL.
  session.SMTPState = TSMTPState::DataDone;
}

void TSMTPServer::CommandRSET(TCommand& command) {
  TSMTPSession& session = SessionOf(command);
  ResetTransaction(session);
  // Goes back to Helo once the client has greeted, else to None, so the rule that HELO comes only
  // from None still holds after RSET.
  session.SMTPState = session.HELO || session.EHLO ? TSMTPState::Helo : TSMTPState::None;
}

}  // namespace mailwick
