/*
 * Table-driven tests for the MIME reader: each case joins lines with CRLF, appends the lone dot
 * line that ends the input, feeds the text through a string-backed TTCPConnection into
 * TMessage::ProcessMessage, and then compares the leftover body lines and a one-line shape of
 * every decoded part with the expected values. Further tests cover HeaderParameter lookups and the
 * lifetime of the temporary files that hold attachment bytes. A last test reads a message verbatim
 * with NoDecode set.
 */
#include "message/mime_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "message/codecs.h"
#include "message/header_parameters.h"
#include "message/message.h"
#include "net/io_handler.h"
#include "net/tcp_connection.h"

namespace mailwick {
namespace {

using TLines = std::vector<std::string>;

// Every line gets CRLF, the last one included, so an empty list yields an empty string and {"a",
// ""} yields "a\r\n\r\n".
std::string Joined(const TLines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

TMessage Decoded(const TLines& lines) {
  TMessage message;
  // The trailing "." line ends the message as a dot-terminated block would on the wire; the case
  // that ends inside a part relies on it.
  TTCPConnection input(std::make_unique<TStringIOHandler>(Joined(lines) + ".\r\n"));
  message.ProcessMessage(input);
  return message;
}

// What the admin site shows of a part, in one line per part.
std::string Shape(const TMessagePart& part) {
  // Text parts list their body lines and attachments their decoded bytes. The brackets show
  // content type, transfer encoding and the enclosing boundary, with empty fields left visible, so
  // "text [||B] <cut>" is a text part with neither header, inside boundary B.
  std::string shape = part.IsText() ? "text" : "attachment " + part.FileName;
  shape += " [" + part.ContentType + "|" + part.ContentTransfer + "|" + part.Boundary + "]";
  if (part.IsText())
    for (const std::string& line : part.Body) shape += " <" + line + ">";
  else
    shape += " =" + part.ContentBytes();
  return shape;
}

// One row of the decoding table; Body and Parts are compared as whole vectors, so both order and
// count matter.
struct TDecodeCase {
  const char* Name;
  TLines Message;
  TLines Body;    // lines outside every part
  TLines Parts;   // Shape() of each part
};

TEST(MimeReaderTest, DecodingTable) {
  // Eight bytes including a NUL and a CR LF pair, so the length must be given; a string built from
  // the pointer alone would stop at the first byte.
  std::string binary = std::string("\x00\x01\xff\r\nbin", 8);
  // The single-part case splits this at offset 12, so the base64 body spans two lines that the
  // decoder must join before it yields two text lines.
  std::string lines = Base64Encode("line one\r\nline two\r\n");
  // In the first case the "--b" line opens a new part although the boundary is "B", so boundaries
  // match regardless of case, and "..dotted" loses its stuffed dot. In the nested case the
  // multipart/alternative container is itself listed as a text part with no lines. "begin the next
  // paragraph" is not taken as a start line.
  const TDecodeCase cases[] = {
      {"multipart with preamble and epilogue",
       {"Content-Type: multipart/mixed; boundary=\"B\"", "", "preamble", "--B", "Content-Type: text/plain", "",
        "first", "..dotted", "--b", "", "second", "--B--", "epilogue"},
       {"preamble", "epilogue"},
       {"text [text/plain||B] <first> <.dotted>", "text [||B] <second>"}},
      {"quoted attachment name and plain text part",
       {"Content-Type: multipart/mixed; boundary=XY", "", "--XY", "Content-Type: text/plain; charset=us-ascii",
        "Content-Transfer-Encoding: quoted-printable", "", "caf=C3=A9 au=", " lait", "--XY",
        "Content-Type: application/octet-stream",
        "Content-Disposition: attachment;", " filename=\"report 2026.bin\"", "Content-Transfer-Encoding: base64", "",
        Base64Encode(binary), "--XY--"},
       {},
       {"text [text/plain; charset=us-ascii|quoted-printable|XY] <caf\xc3\xa9 au lait>",
        "attachment report 2026.bin [application/octet-stream|base64|XY] =" + binary}},
      {"name in the content type, encoded words decoded",
       {"Content-Type: multipart/mixed; boundary=Q", "", "--Q",
        "Content-Type: image/png; name==?UTF-8?Q?b=C3=A4r.png?=", "", "raw", "--Q--"},
       {},
       {"attachment b\xc3\xa4r.png [image/png; name==?UTF-8?Q?b=C3=A4r.png?=||Q] =raw"}},
      {"single-part base64 message",
       {"Content-Type: text/plain", "Content-Transfer-Encoding: base64", "", lines.substr(0, 12), lines.substr(12)},
       {},
       {"text [text/plain|base64|] <line one> <line two>"}},
      {"nested multipart",
       {"Content-Type: multipart/mixed; boundary=outer", "", "--outer",
        "Content-Type: multipart/alternative; boundary=inner", "", "--inner", "Content-Type: text/plain", "",
        "plain", "--inner", "Content-Type: text/html", "", "<p>html</p>", "--inner--", "between", "--outer",
        "Content-Disposition: attachment; filename=a.txt", "", "attached", "--outer--", "after"},
       {"between", "after"},
       {"text [multipart/alternative; boundary=inner||outer]", "text [text/plain||inner] <plain>",
        "text [text/html||inner] <<p>html</p>>", "attachment a.txt [||outer] =attached"}},
      {"uuencoded attachment in a plain body",
       {"Subject: files", "", "Here it is:", "begin 644 cat.txt", "#0V%T", "`", "end", "bye",
        "begin the next paragraph"},
       {"Here it is:", "bye", "begin the next paragraph"},
       {"attachment cat.txt [|uuencode|] =Cat"}},
      {"xxencoded attachment",
       {"", "begin 600 cat.txt", "1Eq3o", "+", "end"}, {}, {"attachment cat.txt [|xxencode|] =Cat"}},
      {"message ends inside a part", {"Content-Type: multipart/mixed; boundary=B", "", "--B", "", "cut"}, {},
       {"text [||B] <cut>"}},
  };
  for (const TDecodeCase& test : cases) {
    // Names the failing row, since all rows share one pair of EXPECT lines.
    SCOPED_TRACE(test.Name);
    TMessage message = Decoded(test.Message);
    EXPECT_EQ(message.Body, test.Body);
    TLines shapes;
    for (const TMessagePart& part : message.MessageParts) shapes.push_back(Shape(part));
    EXPECT_EQ(shapes, test.Parts);
  }
}

TEST(MimeReaderTest, HeaderParameterTable) {
  // Each row holds a header value, a parameter name and the expected value. Names match regardless
  // of case, quotes are stripped even when unclosed, and a semicolon inside quotes stays in the
  // value. A name that is only a suffix, or that has no "=value", gives an empty string.
  const char* cases[][3] = {
      {"attachment; filename=\"a; b.txt\"", "filename", "a; b.txt"},
      {"attachment; FileName = a.txt ; size=3", "FILENAME", "a.txt"},
      {"attachment; filename=a.txt", "name", ""},  // "name" only as a whole parameter name
      {"text/plain; charset=utf-8", "CHARSET", "utf-8"},
      {"text/plain; x-charset=utf-8", "charset", ""},
      {"multipart/mixed; boundary=\"unclosed", "boundary", "unclosed"},
      {"text/plain; charset", "charset", ""},
  };
  for (auto& test : cases) EXPECT_EQ(HeaderParameter(test[0], test[1]), test[2]) << test[0];
}

TEST(MimeReaderTest, AttachmentFilesLiveAsLongAsTheMessage) {
  std::string path;
  {
    TMessage message = Decoded({"", "begin 644 x", "#0V%T", "end"});
    ASSERT_EQ(message.MessageParts.size(), 1u);
    path = message.MessageParts[0].ContentPath();
    EXPECT_TRUE(path.starts_with(std::filesystem::temp_directory_path().string())) << path;
    EXPECT_TRUE(std::filesystem::exists(path));
    // The attachment file outlives Clear on the original while this copy exists, and it is gone
    // once the copy is destroyed at the closing brace.
    TMessage copy = message;
    message.Clear();
    EXPECT_TRUE(std::filesystem::exists(path));  // the copy still holds it
    EXPECT_EQ(copy.MessageParts[0].ContentBytes(), "Cat");
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(MimeReaderTest, VerbatimReadingMakesNoParts) {
  TMessage message;
  // With NoDecode the multipart structure stays unparsed: no parts are made, and every line after
  // the header block, boundaries included, stays in Body.
  message.NoDecode = true;
  TTCPConnection input(std::make_unique<TStringIOHandler>(
      Joined({"Content-Type: multipart/mixed; boundary=B", "", "--B", "", "text", "--B--"}) + ".\r\n"));
  message.ProcessMessage(input);
  EXPECT_TRUE(message.MessageParts.empty());
  EXPECT_EQ(message.Body, (TLines{"--B", "", "text", "--B--"}));
}

}  // namespace
}  // namespace mailwick
