// The SMTP server: plain SMTP (HELO, MAIL, RCPT, DATA, RSET, NOOP, QUIT;
// EHLO and AUTH refused) on the threaded command server. It parses, checks
// the order of commands and replies; whom to take and where a message goes
// it asks its events, which the acceptance policy answers.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/services.h"
#include "message/address.h"
#include "message/message.h"
#include "net/peer_thread.h"
#include "net/tcp_server.h"
#include "smtp/smtp_session.h"

namespace mailwick {

inline constexpr int kSMTPPort = 25;
// A larger message is read to its end and refused; the connection goes on.
inline constexpr size_t kMaxSMTPMessageSize = 50 * 1024 * 1024;

// Reply codes before the refusal texts the events give: a recipient refused
// for good, and a message that could not be stored, which the sender should
// offer again later.
inline constexpr int kRcptRefusalCode = 550;
inline constexpr int kDataRefusalCode = 451;

// The server's texts; "%s" takes the argument named where the text is used.
struct TSMTPMessages {
  std::string Greeting = "Welcome to the Tarvik's SMTP Server";  // until the services are applied
  std::string NoopReply = "Ok";
  std::string RSetReply = "Ok";
  std::string QuitReply = "Signing Off";
  std::string ErrorReply = "Syntax Error - Command not understood: %s";
  std::string SequenceError;  // empty: the line is "503 "
  std::string XServer = "Tarvik's Mail Server";
  std::string UnknownCommand = "Syntax Error";
  std::string TooManyConnections = "Too many connections";
  std::string TooLarge = "Message exceeds fixed maximum message size";
  // Greeting
  std::string HelloReply = "Hello %s";
  std::string NoHello = "Polite people say HELO";
  std::string EHLONotSupported = "Command Not Recognised";
  std::string HeloSyntaxError = "501 Syntax Error in parameters or arguments";
  // RcpReplies
  std::string AddressOkReply = "%s Address Okay";
  std::string AddressErrorReply = "%s Address Error";
  std::string MailParameterError = "501 Parameter error! Example: mail from:<user@example.com>";
  std::string RcptParameterError = "501 Command parameter error! Example: rcpt to:<user@example.com>";
  // DataReplies
  std::string StartDataReply = "Start mail input; end with <CRLF>.<CRLF>";
  std::string EndDataReply = "Ok";
};

// The per-connection record.
class TSMTPServerThread : public TPeerThread {
 public:
  TSMTPSession Session;
};

class TSMTPServer : public TTCPServer, public TListeningService {
 public:
  // Empty `refusalLine` keeps the client; otherwise the line is written and
  // the connection closed before any command is read.
  using TConnectEvent = std::function<void(TSMTPSession& session, std::string& refusalLine)>;
  using TMailEvent = std::function<void(TSMTPSession& session, const std::string& emailAddress, bool& accept)>;
  using TRcptEvent = std::function<void(TSMTPSession& session, const std::string& emailAddress, bool& accept,
                                        bool& toForward, std::string& customError)>;
  using TMessageEvent = std::function<void(TSMTPSession& session, TMessage& message,
                                           const TEMailAddressList& rcptList, std::string& customError)>;
  using TSessionEvent = std::function<void(TSMTPSession& session)>;

  TSMTPServer();
  ~TSMTPServer() override;

  // TListeningService: port 25 on all local IPv4 addresses (Bindings empty).
  bool Listening() const override { return Active(); }
  void SetListening(bool listening) override { SetActive(listening); }
  // The greeting becomes "220 " + `greeting`.
  void SetGreetingText(std::string greeting) override;

  const TSMTPMessages Messages;
  size_t MaxMessageSize = kMaxSMTPMessageSize;

  TConnectEvent OnClientConnect;        // after the greeting
  TMailEvent OnCommandMAIL;             // `accept` false on entry
  TRcptEvent OnCommandRCPT;             // `accept`, `toForward` false, `customError` empty on entry
  TMessageEvent OnReceiveMessageParsed;  // `customError` empty on entry
  TSessionEvent OnClientDisconnect;     // at every end of a connection, also a refused one

 private:
  void RegisterCommands();
  void ConnectClient(TPeerThread& thread);
  void CommandHELO(TCommand& command);
  void CommandEHLO(TCommand& command);
  void CommandMAIL(TCommand& command);
  void CommandRCPT(TCommand& command);
  void CommandDATA(TCommand& command);
  void CommandRSET(TCommand& command);
  void CommandNotSupported(TCommand& command);
  // Reads the message after "354", stamps it, hands it to the event and
  // gives the end-of-data reply.
  void ReceiveMessage(TCommand& command, TSMTPSession& session);
};

// Replaces the first "%s" of `text` by `argument`.
std::string FormatReplyText(std::string_view text, std::string_view argument);

// Completes the message record with the envelope: every recipient of
// `rcptList` whose bare address the To and Cc texts do not contain
// (case-sensitive) is added to its BccList.
void AddEnvelopeBcc(TMessage& message, const TEMailAddressList& rcptList);

}  // namespace mailwick
