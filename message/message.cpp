/*
 * Reads and writes the message record as dot-terminated text. ProcessMessage clears the record,
 * collects raw header lines up to the blank line, fills the fields through ParseHeaderFields, then
 * reads the body verbatim or through the decoding reader, counting every line against an optional
 * size limit. BuildText goes the other way: generated or raw headers, the blank line and the
 * dot-stuffed body, which SendMsg writes to a connection and SaveToFile stores with a "." line.
 * LoadFromFile reads a file through a file-backed connection, so one reader serves both.
 */
#include "message/message.h"

#include <sys/stat.h>

#include <chrono>
#include <memory>

#include "core/text.h"
#include "message/encoded_words.h"
#include "message/header_parameters.h"
#include "message/header_generator.h"
#include "message/mime_reader.h"
#include "net/io_handler.h"
#include "net/tcp_connection.h"

namespace mailwick {

namespace {

constexpr const char* TooLargeText = "Message exceeds fixed maximum message size";
constexpr const char* kPartsNotWritable = "Message parts cannot be written; only a body without parts can";

// "Priority" (RFC 2156: urgent / normal / non-urgent) or "X-Priority"
// ("1 (Highest)" ... "5 (Lowest)").
TMessagePriority PriorityOf(const THeaderList& headers) {
  // Priority wins over X-Priority. "2 (High)" gives High; "normal", "7" or no header give Normal;
  // numbers map straight onto the enumerators 1 to 5.
  std::string text = headers.Value("Priority");
  if (text.empty()) text = headers.Value("X-Priority");
  if (SameText(text, "urgent")) return TMessagePriority::High;
  if (SameText(text, "non-priority")) return TMessagePriority::Low;
  // Only the text before the first blank or tab is read as the number, dropping a label such as
  // "(Highest)".
  std::string word = text.substr(0, text.find_first_of(" \t"));
  auto number = ParseInt32(word);
  // A number outside the scale is no priority the record can hold.
  if (!number || *number < 1 || *number > 5) return TMessagePriority::Normal;
  return static_cast<TMessagePriority>(*number);
}

// Only display names are decoded; addresses stay as written.
void DecodeNames(TEMailAddressList& list) {
  for (TEMailAddressItem& item : list) item.Name = DecodeHeaderWords(item.Name);
}

bool NameTaken(const std::string& path) {
  struct stat info {};
  // lstat looks at the name itself, so a symbolic link counts as taken even when its target is
  // missing.
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

void TMessage::Clear() {
  // The reader calls Clear before each read and after an oversize text, so the caller's mode flags
  // are kept across both.
  bool noEncode = NoEncode, noDecode = NoDecode;
  *this = TMessage();
  NoEncode = noEncode;
  NoDecode = noDecode;
}

void TMessage::ParseHeaderFields() {
  ContentType = Headers.Value("Content-Type");
  CharSet = HeaderParameter(ContentType, "CHARSET");
  ContentTransferEncoding = Headers.Value("Content-Transfer-Encoding");
  ContentDisposition = Headers.Value("Content-Disposition");
  Subject = DecodeHeaderWords(Headers.Value("Subject"));
  From.SetText(Headers.Value("From"));
  From.Name = DecodeHeaderWords(From.Name);
  MsgId = Headers.Value("Message-Id");
  NewsGroups.clear();
  // Empty items are skipped: "a.b, ,c.d" gives two groups.
  for (const std::string& group : SplitText(Headers.Value("Newsgroups"), ','))
    if (std::string name = Trim(group); !name.empty()) NewsGroups.push_back(name);
  Recipients.SetText(Headers.Value("To"));
  DecodeNames(Recipients);
  CCList.SetText(Headers.Value("Cc"));
  DecodeNames(CCList);
  Organization = Headers.Value("Organization");
  ReceiptRecipient.SetText(Headers.Value("Disposition-Notification-To"));
  // Return-Receipt-To is read only when Disposition-Notification-To yields no address.
  if (ReceiptRecipient.Address.empty()) ReceiptRecipient.SetText(Headers.Value("Return-Receipt-To"));
  References = Headers.Value("References");
  ReplyTo.SetText(Headers.Value("Reply-To"));
  Date = ParseMailDate(Headers.Value("Date"));
  Sender.SetText(Headers.Value("Sender"));
  Priority = PriorityOf(Headers);
  // The message's own boundary goes at the bottom of the stack on which the decoding reader pushes
  // nested boundaries.
  if (std::string boundary = HeaderParameter(ContentType, "BOUNDARY"); !boundary.empty())
    MimeBoundaries.push_back(boundary);
}

void TMessage::ProcessMessage(TTCPConnection& connection, TMessageScope scope, std::optional<size_t> sizeLimit) {
  Clear();
  size_t size = 0;
  bool tooLarge = false;
  // Counts a line; once over the limit nothing more is kept, but the text
  // is still read to its end so the connection stays in step.
  auto keep = [&](const std::string& line) {
    // Each line counts with its CR LF: under a limit of 100, lines of 50 and 47 bytes make 52 + 49
    // = 101 and trip it.
    size += line.size() + 2;
    if (!tooLarge && sizeLimit && size > *sizeLimit) {
      tooLarge = true;
      // Kept lines are dropped at once, so an oversize text does not stay in memory while the rest
      // is read.
      Headers.Clear();
      Body.clear();
    }
    return !tooLarge;
  };

  bool endedOnDot = false;
  while (true) {
    std::string line = connection.ReadLn();
    // A "." before any blank line ends the text with no body; endedOnDot then skips the body read,
    // which would otherwise wait for a second ".".
    if (line == ".") {
      endedOnDot = true;
      break;
    }
    if (line.empty()) {
      // The blank line between header and body is part of the message's
      // size too: without it a message one byte over the limit passed.
      keep(line);
      break;
    }
    if (keep(line)) Headers.Add(std::move(line));
  }
  // Fields are not parsed once the limit was hit, since the headers have already been emptied.
  if (!tooLarge) ParseHeaderFields();
  // In HeadersOnly scope the body is not read from the connection.
  if (scope == TMessageScope::HeadersOnly || endedOnDot) {
    if (tooLarge) {
      Clear();
      throw TMessageTooLarge(TooLargeText);
    }
    return;
  }

  if (NoDecode) {
    while (true) {
      std::string line = connection.ReadLn();
      if (line == ".") break;
      // Undoes the dot doubling that BuildText adds: "..x" becomes ".x".
      if (line.starts_with("..")) line.erase(0, 1);
      if (keep(line)) Body.push_back(std::move(line));
    }
  } else {
    // Once over the limit the decoder sees the end of the text; the rest is
    // read and dropped here.
    ReadDecodedBody(*this, [&]() -> std::optional<std::string> {
      while (true) {
        std::string line = connection.ReadLn();
        if (line == ".") return std::nullopt;
        if (line.starts_with("..")) line.erase(0, 1);
        if (keep(line)) return line;
      }
    });
  }
  if (tooLarge) {
    // Clear also drops any parts the decoder produced before the limit was reached.
    Clear();
    throw TMessageTooLarge(TooLargeText);
  }
}

std::string TMessage::MessageText(TMessageScope scope) const { return BuildText(scope, ""); }

std::string TMessage::FileText() const { return BuildText(TMessageScope::Whole, ".\r\n"); }

std::string TMessage::BuildText(TMessageScope scope, std::string_view tail) const {
  std::optional<THeaderList> generated;
  if (!NoEncode) {
    generated = GenerateHeaders(*this, std::chrono::system_clock::now());
    // The check follows generation, so a record with parts fails for every scope, headers only
    // included.
    if (!MessageParts.empty()) throw TMessageError(kPartsNotWritable);
  }
  const THeaderList& headers = generated ? *generated : Headers;
  // Reserves 2 for the blank line plus the tail, 2 per header line and 3 per body line to allow a
  // doubled dot. A 10-byte header, body lines of 4 and 6 and tail ".\r\n" reserve 5 + 12 + 7 + 9 =
  // 33.
  size_t size = 2 + tail.size();
  for (const std::string& line : headers) size += line.size() + 2;
  if (scope == TMessageScope::Whole)
    for (const std::string& line : Body) size += line.size() + 3;
  std::string text;
  text.reserve(size);
  for (const std::string& line : headers) {
    text += line;
    text += "\r\n";
  }
  text += "\r\n";
  if (scope == TMessageScope::Whole) {
    for (const std::string& line : Body) {
      // SMTP transparency (RFC 5321 4.5.2): a leading "." is doubled.
      if (!line.empty() && line[0] == '.') text += '.';
      text += line;
      text += "\r\n";
    }
  }
  text += tail;
  return text;
}

void TMessage::SendMsg(TTCPConnection& connection, TMessageScope scope) const {
  connection.Write(MessageText(scope));
}

void TMessage::SaveToFile(const std::string& path, TWriteMode mode, TMessageScope scope) const {
  // Only a whole message gets the "." line, so a file written with HeadersOnly does not end in
  // one.
  const std::string text = scope == TMessageScope::Whole ? FileText() : MessageText(scope);
  try {
    WriteFileDurably(path, text, mode);
  } catch (const TFileError& error) {
    // The name is checked only after the write failed; any other failure is rethrown unchanged.
    if (mode == TWriteMode::CreateNew && NameTaken(path)) throw TMessageFileExists(error.what());
    throw;
  }
}

void TMessage::LoadFromFile(const std::string& path, TMessageScope scope) {
  if (!FileExists(path)) throw TMessageError("Cannot load message from file " + path);
  // Reading through a connection object lets ProcessMessage, with its line reading and dot
  // handling, serve files too.
  TTCPConnection file(std::make_unique<TFileReadIOHandler>(path));
  // A stored message must stay loadable whatever its line lengths: the line
  // limit guards connections, not the store.
  file.MaxLineLength = 0;
  try {
    ProcessMessage(file, scope);
  } catch (const TConnectionError& error) {
    // A graceful close means the file simply ended, so its "." line is missing.
    if (file.ClosedGracefully) throw TMessageError("Message file " + path + " ends before its \".\" line");
    throw;
  }
}

}  // namespace mailwick
