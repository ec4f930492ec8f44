/*
 * Tests GenerateHeaders, which turns a TMessage's fields into the header lines to send, and the
 * encoded-word encoder it uses for non-ASCII text. Received parses raw text into a message, so
 * tests can start from headers as they arrived. The generated list is compared line by line. The
 * cases fix where fields go (replaced in place, appended in a fixed order, or removed when empty),
 * which lines stay untouched, and when the encoding choice is refused.
 */
#include "message/header_generator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "message/encoded_words.h"
#include "message/message.h"
#include "net/io_handler.h"
#include "net/tcp_connection.h"

namespace mailwick {
namespace {

// A fixed instant, so generated Date lines are predictable.
const TMailTime kNow = std::chrono::system_clock::from_time_t(1800000000);

// Reads the text through ProcessMessage with NoDecode set, so the text must end with a dot line.
TMessage Received(const std::string& text) {
  TMessage message;
  message.NoDecode = true;
  TTCPConnection input(std::make_unique<TStringIOHandler>(text));
  message.ProcessMessage(input);
  return message;
}

TEST(HeaderGeneratorTest, FieldsReplaceInPlaceAppendInOrderAndEmptyOnesDelete) {
  TMessage message = Received(
      "Received: from relay by mx\r\nFrom: Ann <ann@example.org>\r\nTo: bob@example.com\r\n"
      "Cc: carl@example.com,\r\n dora@example.com\r\nSubject: old subject\r\nX-Priority: 1 (Highest)\r\n"
      "Date: Tue, 8 Dec 2026 09:00:36 +0000\r\n\r\nbody\r\n.\r\n");
  // Clearing CCList shows removal, the new Subject shows in-place replacement, and Organization
  // and ExtraHeaders show appending.
  message.CCList.Clear();
  message.Subject = "new subject";
  message.Organization = "Acme";
  message.ExtraHeaders.Add("X-Extra: yes");
  // The two-line Cc is removed whole, and Subject keeps its position. X-Priority is cut down to
  // its number, and Date is rewritten from the parsed value in the local zone. New fields follow,
  // with X-Library before the extra headers.
  EXPECT_EQ(GenerateHeaders(message, kNow).AsLines(),
            (std::vector<std::string>{"Received: from relay by mx", "From: Ann <ann@example.org>", "To: bob@example.com",
                                      "Subject: new subject", "X-Priority: 1",
                                      "Date: " + FormatMailDate(*message.Date), "Organization: Acme",
                                      "X-Library: Mailwick 1.0", "X-Extra: yes"}));
  // The raw lines themselves are left alone.
  EXPECT_EQ(message.Headers.Value("Cc"), "carl@example.com, dora@example.com");
}

TEST(HeaderGeneratorTest, NewHeadersFollowTheGeneratorsOrder) {
  // With no headers to start from, every field is appended in this order, and Date comes from
  // kNow. Newsgroups are joined with a bare comma and the charset goes on its own tab-indented
  // line. MIME-Version appears because a part exists, and Low priority is written as 4.
  TMessage message;
  message.From.SetText("Ann <ann@example.org>");
  message.Subject = "Hi";
  message.Recipients.SetText("bob@example.com, carl@example.com");
  message.CCList.SetText("dora@example.com");
  message.NewsGroups = {"comp.mail", "alt.test"};
  message.ContentType = "text/plain";
  message.CharSet = "us-ascii";
  message.MessageParts.emplace_back();
  message.ContentTransferEncoding = "7bit";
  message.Sender.SetText("ed@example.org");
  message.ReplyTo.SetText("list@example.org");
  message.Organization = "Acme";
  message.ReceiptRecipient.SetText("ann@example.org");
  message.References = "<1@example.org>";
  message.Priority = TMessagePriority::Low;
  EXPECT_EQ(GenerateHeaders(message, kNow).AsLines(),
            (std::vector<std::string>{
                "From: Ann <ann@example.org>", "Subject: Hi", "To: bob@example.com, carl@example.com",
                "Cc: dora@example.com", "Newsgroups: comp.mail,alt.test", "Content-Type: text/plain;",
                "\tcharset=\"us-ascii\"", "MIME-Version: 1.0", "Content-Transfer-Encoding: 7bit",
                "Sender: ed@example.org", "Reply-To: list@example.org", "Organization: Acme",
                "Disposition-Notification-To: ann@example.org", "References: <1@example.org>",
                "Date: " + FormatMailDate(kNow), "X-Priority: 4", "X-Library: Mailwick 1.0"}));
}

TEST(HeaderGeneratorTest, CharsetParameterIsAddedEvenWhenTheTypeHasOne) {
  // A received charset ends up twice: as received and again in quotes.
  TMessage message = Received("Content-Type: text/plain; charset=utf-8\r\nMIME-Version: 1.0\r\n\r\n.\r\n");
  // The charset parameter is appended to the received type text even though that text already has
  // one.
  THeaderList headers = GenerateHeaders(message, kNow);
  EXPECT_EQ(headers[0], "Content-Type: text/plain; charset=utf-8;");
  EXPECT_EQ(headers[1], "\tcharset=\"utf-8\"");
  EXPECT_EQ(headers[2], "MIME-Version: 1.0");  // no parts: left as received
  EXPECT_EQ(headers.Value("Content-Type"), "text/plain; charset=utf-8;\tcharset=\"utf-8\"");

  // With no type set, the charset parameter alone forms the value. Under UU encoding no
  // Content-Type is written.
  TMessage bare;
  bare.CharSet = "ISO-8859-1";
  EXPECT_EQ(GenerateHeaders(bare, kNow).Value("Content-Type"), "charset=\"ISO-8859-1\"");
  bare.Encoding = TMessageEncoding::UU;
  EXPECT_EQ(GenerateHeaders(bare, kNow).Value("Content-Type"), "");
}

TEST(HeaderGeneratorTest, NonAsciiValuesBecomeLatin1EncodedWordsThatReadBack) {
  TMessage message;
  // The values are Latin-1 bytes, and only words that contain non-ASCII are encoded. The blank
  // between two such words goes inside one encoded word as an underscore.
  message.Subject = "Caf\xe9 cr\xe8me au lait";
  message.From.Name = "J\xf6rg M\xfcller, Dr.";
  message.From.Address = "joerg@example.de";
  message.Organization = "Fa. M\xfcller";
  message.Body = {"Gr\xfc\xdf" "e"};
  std::string text = message.MessageText();
  EXPECT_NE(text.find("\r\nSubject: =?ISO-8859-1?Q?Caf=E9_cr=E8me?= au lait\r\n"), std::string::npos) << text;
  // Once the name is encoded, its comma and period are escaped as =2C and =2E.
  EXPECT_NE(text.find("From: =?ISO-8859-1?Q?J=F6rg_M=FCller=2C_Dr=2E?= <joerg@example.de>\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\nOrganization: Fa. =?ISO-8859-1?Q?M=FCller?=\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\n\r\nGr\xfc\xdf" "e\r\n"), std::string::npos);  // the body as it is

  // Reading the text back gives the original bytes for Subject and From.
  TMessage back = Received(text + ".\r\n");
  EXPECT_EQ(back.Subject, message.Subject);
  EXPECT_EQ(back.From, message.From);
}

TEST(HeaderGeneratorTest, HeadersStillAsReceivedKeepTheirCharacterSet) {
  const std::string text =
      "From: =?UTF-8?Q?J=C3=B6rg?= <joerg@example.de>\r\nTo: \"M\xc3\xbcller, Ann\" <ann@example.org>\r\n"
      "Subject: =?UTF-8?B?Q2Fmw6k=?=\r\n\r\n.\r\n";
  TMessage message = Received(text);
  THeaderList headers = GenerateHeaders(message, kNow);
  // Received headers that were not changed are copied line for line. UTF-8 encoded words and raw
  // UTF-8 bytes are therefore not re-encoded as Latin-1.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(headers[i], message.Headers[i]);
}

TEST(HeaderGeneratorTest, UUEncodingRefusesTextPartsAndPartsAreNeverDropped) {
  // With UU encoding, an empty part list and an attachment-only list both pass. Adding a default
  // part is refused with the message shown.
  TMessage message;
  message.Encoding = TMessageEncoding::UU;
  EXPECT_NO_THROW(GenerateHeaders(message, kNow));
  TMessagePart attachment;
  attachment.Kind = TMessagePartKind::Attachment;
  message.MessageParts.push_back(attachment);
  EXPECT_NO_THROW(GenerateHeaders(message, kNow));
  message.MessageParts.emplace_back();
  try {
    GenerateHeaders(message, kNow);
    ADD_FAILURE() << "no failure";
  } catch (const TMessageError& error) {
    EXPECT_STREQ(error.what(), "Invalid Encoding. UU only allows Body and Attachments");
  }
  // MessageText still throws under MIME with these parts; setting NoEncode lets it through.
  message.Encoding = TMessageEncoding::MIME;
  EXPECT_THROW(message.MessageText(), TMessageError);
  message.NoEncode = true;
  EXPECT_NO_THROW(message.MessageText());
}

TEST(HeaderGeneratorTest, EncodedWordEncoderTable) {
  // Each row must encode as shown and decode back to its input. Blanks inside and between runs are
  // kept as written, text that looks like an encoded word is itself encoded, and a control byte is
  // escaped.
  struct TCase {
    const char* Value;
    const char* Encoded;
  } cases[] = {
      {"plain ASCII, kept", "plain ASCII, kept"},
      {"", ""},
      {"\xe9t\xe9  and  \xe9t\xe9", "=?ISO-8859-1?Q?=E9t=E9?=  and  =?ISO-8859-1?Q?=E9t=E9?="},
      {"a \xe9 \xe9 b", "a =?ISO-8859-1?Q?=E9_=E9?= b"},
      {"looks =?like?= a word", "looks =?ISO-8859-1?Q?=3D=3Flike=3F=3D?= a word"},
      {"tab\there\x01", "tab\t=?ISO-8859-1?Q?here=01?="},
  };
  for (const TCase& test : cases) {
    EXPECT_EQ(EncodeHeaderWords(test.Value), test.Encoded);
    EXPECT_EQ(DecodeHeaderWords(EncodeHeaderWords(test.Value)), test.Value);
  }
  // The second field of THeaderCharSet selects the B encoding.
  EXPECT_EQ(EncodeHeaderWords("\xe9", THeaderCharSet{"ISO-8859-1", 'B'}), "=?ISO-8859-1?B?6Q==?=");

  std::string longValue;
  // Forty copies of three non-ASCII letters and a blank force the encoder to split. Every
  // blank-separated piece must stay within kMaxEncodedWordLength under both charset settings.
  for (int i = 0; i < 40; ++i) longValue += "\xe4\xf6\xfc ";
  for (THeaderCharSet charSet : {kHeaderCharSet, THeaderCharSet{"ISO-8859-1", 'B'}}) {
    std::string encoded = EncodeHeaderWords(longValue, charSet);
    size_t start = 0;
    while (start < encoded.size()) {
      size_t end = encoded.find(' ', start);
      if (end == std::string::npos) end = encoded.size();
      EXPECT_LE(end - start, kMaxEncodedWordLength);
      start = end + 1;
    }
    EXPECT_EQ(DecodeHeaderWords(encoded), longValue);
  }
}

}  // namespace
}  // namespace mailwick
