// The outgoing SMTP client (RFC 5321, client side) with which the delivery
// hands outbound messages to mail exchangers. One client carries any number
// of mail transactions over one connection; each transaction begins with
// RSET, so a transaction refused half-way leaves nothing behind for the next.
//
// When the server offers PIPELINING (RFC 2920) the commands of a transaction
// go out as one group and their replies are read afterwards, still each one
// checked in order: a message costs two round trips instead of five or more.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "net/tcp_connection.h"

namespace mailwick {

class TMessage;

inline constexpr int kSMTPDefaultPort = 25;

// A reply is awaited at most this long; a mail exchanger that stops answering
// must not hold the delivery of every later message forever. RFC 5321 section
// 4.5.3.2 asks a client to wait at least 5 minutes for the greeting and the
// replies to MAIL, RCPT and the data blocks ...
inline constexpr int kSMTPReplyTimeout = 5 * 60 * 1000;  // ms
// ... and at least 10 minutes for the reply to the final ".", during which the
// server may be scanning or storing the message.
inline constexpr int kSMTPDataEndTimeout = 10 * 60 * 1000;  // ms
// A peer that stops reading the message text fails the send after this long.
inline constexpr int kSMTPSendTimeout = 5 * 60 * 1000;  // ms

// The server refused a command: its code and its reply text. what() is the
// text, its lines joined by a blank, so it fits one log line.
struct TSMTPReplyError : std::runtime_error {
  TSMTPReplyError(int code, std::vector<std::string> text);
  int Code;
  std::vector<std::string> Text;
};

class TSMTP {
 public:
  TSMTP() = default;
  TSMTP(const TSMTP&) = delete;
  TSMTP& operator=(const TSMTP&) = delete;
  // Closes an open connection without QUIT.
  ~TSMTP();

  std::string Host;
  int Port = kSMTPDefaultPort;
  std::string HeloName;  // empty: the local host name
  bool UseEhlo = true;
  std::string MailAgent;  // the "X-Mailer" of generated headers; empty: none
  int ReplyTimeout = kSMTPReplyTimeout;
  int DataEndTimeout = kSMTPDataEndTimeout;
  // Pipeline the commands when the server's EHLO reply offers it.
  bool UsePipelining = true;

  // Opens the connection to Host:Port within `timeoutMs`, reads the greeting
  // (220) and introduces itself with EHLO, falling back to HELO. A failure
  // after the connection is up sends QUIT and closes it, then is passed on.
  void Connect(int timeoutMs);
  bool Connected() const { return Connection.Connected(); }

  // One mail transaction: RSET, MAIL FROM, RCPT TO for every recipient of
  // Recipients, CCList and BccList, DATA, the message text, ".". A refused
  // command throws TSMTPReplyError with the first refusal's text and keeps
  // the connection; a failure of the connection itself (closed, timed out)
  // closes it, so the caller connects again.
  void Send(TMessage& message);

  // The server's EHLO reply offered PIPELINING on this connection.
  bool ServerPipelines() const { return Pipelines; }

  // QUIT when connected (its reply is not awaited), then close.
  void Disconnect();

  // Authentication schemes named in the EHLO reply ("AUTH LOGIN PLAIN",
  // "AUTH=LOGIN"); noted only, this client never authenticates.
  const std::vector<std::string>& AuthSchemes() const { return Schemes; }

  // For tests and debug logs: the connection under the client.
  TTCPConnection& Link() { return Connection; }

 private:
  // Writes `command`, reads one reply; throws TSMTPReplyError when
  // `accepted` is not empty and does not hold the reply's code.
  int Command(std::string_view command, std::initializer_list<int> accepted, int timeoutMs);
  int ReadReply(std::initializer_list<int> accepted, int timeoutMs);
  void Greet();
  void NoteExtensions(const TRFCReply& reply);
  // The transaction up to the server's 354, one command after the other.
  void OpenDataInSteps(const TMessage& message, const std::vector<std::string>& recipients);
  // The same as one pipelined group.
  void OpenDataPipelined(const TMessage& message, const std::vector<std::string>& recipients);
  // Runs `step`; a failure of the connection closes it before passing on.
  template <typename TStep>
  auto Guarded(TStep step);

  TTCPConnection Connection;
  std::vector<std::string> Schemes;
  bool Pipelines = false;
};

// The name this host introduces itself with when none is configured.
std::string LocalHostName();

}  // namespace mailwick
