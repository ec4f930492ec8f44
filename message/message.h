// The message record and the message file. Every mail Mailwick holds is one
// text file: the header lines, one empty line, the body lines with a leading
// "." doubled, and a last line ".", all ended by CR LF -- exactly the text of
// SMTP DATA and POP3 RETR, so the same reader and writer serve files and
// connections.
//
// Two flags choose the mode. With NoDecode the body is read verbatim into
// Body, else it is split into MessageParts (message/mime_reader.h); with
// NoEncode the header lines and the body are written verbatim, else the
// header section is generated from the fields (message/header_generator.h).
// Storing and forwarding set both; mail fetched from an uplink is read with
// NoDecode and written with NoEncode false; the admin site's message view
// reads with both false.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "message/address.h"
#include "message/header_list.h"
#include "message/mail_date.h"
#include "message/message_part.h"
#include "platform/file_error.h"
#include "platform/files.h"

namespace mailwick {

class TTCPConnection;

// A failed message read ("Cannot load message from file ...", a file that
// ends before its "." line).
struct TMessageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The message text grew beyond the size limit given to ProcessMessage. The
// text has been read up to its "." line, so the connection can go on.
struct TMessageTooLarge : TMessageError {
  using TMessageError::TMessageError;
};

// SaveToFile with TWriteMode::CreateNew found the name taken; nothing was
// written. The store reacts by trying the next number.
struct TMessageFileExists : TFileError {
  using TFileError::TFileError;
};

enum class TMessagePriority { Highest = 1, High = 2, Normal = 3, Low = 4, Lowest = 5 };
enum class TMessageEncoding { MIME, UU };
enum class TMessageScope { Whole, HeadersOnly };

class TMessage {
 public:
  TEMailAddressList BccList;        // never read from a file; used when sending
  std::vector<std::string> Body;    // verbatim: every line after the header section
  std::string CharSet;              // the charset parameter of Content-Type
  TEMailAddressList CCList;         // "Cc", encoded words decoded
  std::string ContentType;
  std::string ContentTransferEncoding;
  std::string ContentDisposition;
  std::optional<TMailTime> Date;    // "Date"; empty: not set
  THeaderList ExtraHeaders;         // appended when headers are generated
  TMessageEncoding Encoding = TMessageEncoding::MIME;
  TEMailAddressItem From;           // "From", encoded words decoded
  THeaderList Headers;              // the raw header lines, one per physical line
  std::vector<TMessagePart> MessageParts;  // filled only by the decoding reader, in message order
  std::vector<std::string> MimeBoundaries; // innermost last
  std::string MsgId;                // "Message-Id"
  std::vector<std::string> NewsGroups;
  bool NoEncode = false;
  bool NoDecode = false;
  std::string Organization;
  TMessagePriority Priority = TMessagePriority::Normal;
  std::string Subject;              // encoded words decoded
  TEMailAddressItem ReceiptRecipient;  // "Disposition-Notification-To", else "Return-Receipt-To"
  TEMailAddressList Recipients;     // "To", encoded words decoded
  std::string References;
  TEMailAddressList ReplyTo;
  TEMailAddressItem Sender;

  // The header generator stamps the current time while no Date is set.
  bool UseNowForDate() const { return !Date.has_value(); }

  // Empties every field except NoEncode and NoDecode.
  void Clear();

  // Reads a message file. A missing file fails with "Cannot load message
  // from file <path>" and leaves the record as it was; a file that ends
  // before its "." line fails with TMessageError. Other I/O failures
  // propagate (TFileError, TConnectionError).
  void LoadFromFile(const std::string& path, TMessageScope scope = TMessageScope::Whole);

  // Writes the message file whole and durably: the text goes to a temporary
  // name in the same folder, is synced, then renamed to `path`. Replace (the
  // default) replaces an existing file; CreateNew never does and throws
  // TMessageFileExists when the name is taken.
  void SaveToFile(const std::string& path, TWriteMode mode = TWriteMode::Replace,
                  TMessageScope scope = TMessageScope::Whole) const;

  // Reads header section and body from a connection up to the "." line (SMTP
  // DATA, POP3 RETR, a file). With a `sizeLimit`, a text longer than that
  // many bytes is read to its end and dropped, then TMessageTooLarge is
  // thrown. Failures of the connection propagate as TConnectionError.
  void ProcessMessage(TTCPConnection& connection, TMessageScope scope = TMessageScope::Whole,
                      std::optional<size_t> sizeLimit = std::nullopt);

  // Writes header section, empty line and body; not the final "." line,
  // which the caller sends (the SMTP client's end of data).
  void SendMsg(TTCPConnection& connection, TMessageScope scope = TMessageScope::Whole) const;

  // What SendMsg writes, as one text with CR LF line ends. With NoEncode
  // false the header section is generated (message/header_generator.h) and
  // the write fails with TMessageError when the record holds message parts:
  // there is no multipart writer, and dropping them would lose content.
  std::string MessageText(TMessageScope scope = TMessageScope::Whole) const;
  // What SaveToFile writes for the whole message: MessageText and the last
  // line ".", built in one piece.
  std::string FileText() const;

  // Sets the fields from the raw Headers, as the reader does after the header
  // section, and pushes the message's own boundary, if any.
  void ParseHeaderFields();

 private:
  // The header section, the empty line, the body (in Whole scope), then `tail`.
  std::string BuildText(TMessageScope scope, std::string_view tail) const;
};

}  // namespace mailwick
