/*
 * Sorts a message body into parts while reading it line by line from a source. On the first line,
 * a body in base64 or quoted-printable without a boundary is taken whole as one part; otherwise a
 * line "--" plus the innermost boundary starts MIME parts, a "begin <mode> <name>" line starts a
 * uuencoded or xxencoded file, and other lines go to Body. Each collected part is decoded by
 * Finish and appended by AddPart. The message's boundary stack is shared state: MIME reading
 * pushes and pops it, and it decides which lines open parts.
 */
#include "message/mime_reader.h"

#include <memory>
#include <vector>

#include "core/text.h"
#include "message/codecs.h"
#include "message/encoded_words.h"
#include "message/header_parameters.h"
#include "message/message.h"

namespace mailwick {

namespace {

constexpr std::string_view kTemporaryPrefix = "mailwick-part-";

// Three or four octal digits, as in "644" or "0644".
bool IsOctalMode(std::string_view text) {
  if (text.size() < 3 || text.size() > 4) return false;
  for (char c : text)
    if (c < '0' || c > '7') return false;
  return true;
}

// The file name of a "begin <mode> <name>" line, when it is one.
std::optional<std::string> UUBeginName(std::string_view line) {
  // "begin 644 a.txt" gives "a.txt"; "begin here" and "begin 999 x" give nothing.
  if (!line.starts_with("begin ")) return std::nullopt;
  std::string_view rest = line.substr(6);
  size_t blank = rest.find(' ');
  if (blank == std::string_view::npos || !IsOctalMode(rest.substr(0, blank))) return std::nullopt;
  return Trim(rest.substr(blank + 1));
}

// Splits decoded text into lines at LF (a CR before it dropped); a line end
// after the last line starts no further line.
std::vector<std::string> SplitDecodedLines(const std::string& bytes) {
  // "a\r\nb\n" gives "a" and "b"; "a\n\nb" gives "a", "" and "b"; empty text gives no lines.
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

std::string JoinLines(const std::vector<std::string>& lines, std::string_view separator) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += separator;
    text += lines[i];
  }
  return text;
}

class TMimeReader {
 public:
  TMimeReader(TMessage& message, const TBodyLineSource& source) : Message(message), Source(source) {}

  void Read() {
    bool first = true;
    while (auto line = Next()) {
      // Only the first line can start a whole-message part, which takes every remaining line, so
      // the loop ends after it.
      if (first && WholeMessageEncoded()) {
        ReadWholeMessagePart(std::move(*line));
        continue;
      }
      first = false;
      if (OpensMimePart(*line)) {
        ReadMimeParts();
      } else if (auto name = UUBeginName(*line)) {
        ReadUUPart(*name);
      } else {
        Message.Body.push_back(std::move(*line));
      }
    }
  }

 private:
  std::optional<std::string> Next() {
    // Once the source has reported the end it is not asked again, since a connection-backed source
    // would read past the "." line.
    if (Ended) return std::nullopt;
    auto line = Source();
    if (!line) Ended = true;
    return line;
  }

  bool WholeMessageEncoded() const {
    std::string encoding = Trim(Message.ContentTransferEncoding);
    // A message with a boundary is never one encoded part, whatever its own transfer encoding.
    return Message.MimeBoundaries.empty() && (SameText(encoding, "base64") || SameText(encoding, "quoted-printable"));
  }

  bool OpensMimePart(const std::string& line) const {
    return !Message.MimeBoundaries.empty() && SameText(line, "--" + Message.MimeBoundaries.back());
  }

  static bool IsAttachment(std::string_view disposition, std::string_view contentType) {
    // Either test suffices: a disposition of "attachment", or "NAME" anywhere in the upper-cased
    // type, as in "image/png; name=a.png".
    return SameText(HeaderFirstItem(disposition), "attachment") ||
           UpperCase(contentType).find("NAME") != std::string::npos;
  }

  static std::string FileNameOf(std::string_view disposition, std::string_view contentType) {
    // The disposition's filename wins; the type's name parameter is the fallback.
    std::string name = HeaderParameter(disposition, "FILENAME");
    if (name.empty()) name = HeaderParameter(contentType, "NAME");
    return DecodeHeaderWords(name);
  }

  static void Classify(TMessagePart& part, std::string_view disposition) {
    if (IsAttachment(disposition, part.ContentType)) {
      part.Kind = TMessagePartKind::Attachment;
      part.FileName = FileNameOf(disposition, part.ContentType);
    }
  }

  // The whole body is one part in the message's own transfer encoding.
  void ReadWholeMessagePart(std::string firstLine) {
    TMessagePart part;
    part.ContentType = Message.ContentType;
    part.ContentTransfer = Message.ContentTransferEncoding;
    Classify(part, Message.ContentDisposition);
    std::vector<std::string> content{std::move(firstLine)};
    while (auto line = Next()) content.push_back(std::move(*line));
    Finish(std::move(part), content);
  }

  // From a line "--" + the innermost boundary to the line closing that level
  // (its boundary popped) or the end of the message. A part whose own type
  // names a boundary pushes it, so the parts nested in it follow as parts of
  // the new innermost level.
  void ReadMimeParts() {
    for (;;) {
      // Each pass reads one part: header lines up to the first empty line, then content up to the
      // next delimiter.
      TMessagePart part;
      part.Boundary = Message.MimeBoundaries.back();
      for (;;) {
        auto line = Next();
        if (!line || line->empty()) break;
        part.Headers.Add(std::move(*line));
      }
      part.ContentType = part.Headers.Value("Content-Type");
      part.ContentTransfer = part.Headers.Value("Content-Transfer-Encoding");
      Classify(part, part.Headers.Value("Content-Disposition"));
      // Pushed before the content is read, so the lines up to the nested boundary's first
      // delimiter become this container part's content, and the following parts belong to the new
      // level.
      if (std::string nested = HeaderParameter(part.ContentType, "BOUNDARY"); !nested.empty())
        Message.MimeBoundaries.push_back(nested);

      std::vector<std::string> content;
      for (;;) {
        auto line = Next();
        if (!line) {
          Finish(std::move(part), content);
          return;
        }
        // Built per line from the stack top, which may be the boundary this part just pushed.
        const std::string delimiter = "--" + Message.MimeBoundaries.back();
        if (SameText(*line, delimiter + "--")) {
          Finish(std::move(part), content);
          // Control then returns to Read, which sends later lines to Body until a delimiter of the
          // now innermost boundary.
          Message.MimeBoundaries.pop_back();
          return;
        }
        if (SameText(*line, delimiter)) break;
        content.push_back(std::move(*line));
      }
      Finish(std::move(part), content);
    }
  }

  // From a "begin" line to the line "end". The first data line tells
  // uuencode from xxencode: each has characters the other lacks.
  void ReadUUPart(std::string fileName) {
    TMessagePart part;
    part.Kind = TMessagePartKind::Attachment;
    part.FileName = std::move(fileName);
    std::optional<TLineCodec> codec;
    std::string bytes;
    while (auto line = Next()) {
      // Without an "end" line the file runs to the end of the body.
      if (TrimBlanks(*line) == "end") break;
      // XX is chosen only for a line valid as xxencode and not as uuencode; a line valid in both
      // or in neither is read as uuencode.
      if (!codec) codec = IsUULine(*line, TLineCodec::XX) && !IsUULine(*line, TLineCodec::UU) ? TLineCodec::XX
                                                                                              : TLineCodec::UU;
      bytes += UUDecodeLine(*line, *codec);
    }
    part.ContentTransfer = codec == TLineCodec::XX ? "xxencode" : "uuencode";
    // The decoded bytes go to a temporary file at once; the part's shared pointer keeps it alive.
    part.Content = std::make_shared<TTemporaryFile>(kTemporaryPrefix, bytes);
    AddPart(std::move(part));
  }

  // Decodes the collected content by the part's transfer encoding.
  void Finish(TMessagePart part, const std::vector<std::string>& content) {
    std::string encoding = Trim(part.ContentTransfer);
    std::optional<std::string> bytes;
    // Base64 ignores line breaks, so lines are joined without them; quoted-printable needs them
    // for its "=" soft breaks, so they are joined with CR LF.
    if (SameText(encoding, "base64"))
      bytes = Base64Decode(JoinLines(content, ""));
    else if (SameText(encoding, "quoted-printable"))
      bytes = QuotedPrintableDecode(JoinLines(content, "\r\n"));
    // Without a decoded result an attachment stores the raw lines joined by CR LF, and a text part
    // keeps them unchanged.
    if (part.IsAttachment()) {
      part.Content = std::make_shared<TTemporaryFile>(kTemporaryPrefix, bytes ? *bytes : JoinLines(content, "\r\n"));
    } else {
      part.Body = bytes ? SplitDecodedLines(*bytes) : content;
    }
    AddPart(std::move(part));
  }

  void AddPart(TMessagePart part) {
    // A kind outside the two enumerators falls through the switch to the error.
    switch (part.Kind) {
      case TMessagePartKind::Text:
      case TMessagePartKind::Attachment: Message.MessageParts.push_back(std::move(part)); return;
    }
    throw TMessageError(kUnknownPartType);
  }

  TMessage& Message;
  const TBodyLineSource& Source;
  bool Ended = false;
};

}  // namespace

void ReadDecodedBody(TMessage& message, const TBodyLineSource& nextLine) { TMimeReader(message, nextLine).Read(); }

}  // namespace mailwick
