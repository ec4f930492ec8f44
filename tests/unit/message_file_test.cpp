/*
 * Covers TMessage's file storage, its reading and writing over a connection, and the system header
 * helpers. File tests run in a fresh temporary folder per test and use verbatim messages, so lines
 * are stored as given. Stream tests feed TTCPConnection from a TStringIOHandler and check the
 * parsed fields and where reading stopped. Together they fix the on-disk format: header lines, a
 * blank line, dot-stuffed body lines and a closing dot line.
 */
#include "message/message.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "message/system_headers.h"
#include "net/io_handler.h"
#include "net/tcp_connection.h"
#include "platform/files.h"

namespace mailwick {
namespace {

class MessageFileTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array. If the
  // assertion fails, the test stops before any file work.
  void SetUp() override {
    char pattern[] = "/tmp/mailwick-message-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    Folder = pattern;
  }
  // Removes the folder and everything in it, so files from one test never reach the next.
  void TearDown() override { std::filesystem::remove_all(Folder); }

  std::string PathOf(const std::string& name) const { return Folder + "/" + name; }
  // Writes the bytes exactly as given, bypassing TMessage, so tests can build files the saver
  // itself would not produce.
  std::string WriteRaw(const std::string& name, const std::string& bytes) const {
    WriteFileDurably(PathOf(name), bytes, TWriteMode::Replace);
    return PathOf(name);
  }
  std::vector<std::string> FolderNames() const {
    std::vector<std::string> names;
    for (const TFolderEntry& entry : ListFolder(Folder)) names.push_back(entry.Name);
    return names;
  }

  // With both flags set, header and body text pass through save and load unchanged, so the written
  // bytes can be compared literally.
  static TMessage Verbatim() {
    TMessage message;
    message.NoEncode = message.NoDecode = true;
    return message;
  }

  std::string Folder;
};

TEST_F(MessageFileTest, VerbatimSaveAndLoadRoundTripDotLines) {
  TMessage message = Verbatim();
  for (const char* line : {"From: Bob <bob@x.org>", "Subject: dots", "\tcontinued", "X-RCPT-TO: carol@y.org"})
    message.Headers.Add(line);
  message.Body = {".", "..", ".x", "", "plain", "..."};
  const std::string path = PathOf("00001.msg");
  // In the expected file, every body line that starts with a dot gets one more dot, the empty line
  // stays empty, and a lone dot line ends the file.
  message.SaveToFile(path);
  EXPECT_EQ(ReadWholeFile(path),
            "From: Bob <bob@x.org>\r\nSubject: dots\r\n\tcontinued\r\nX-RCPT-TO: carol@y.org\r\n\r\n"
            "..\r\n...\r\n..x\r\n\r\nplain\r\n....\r\n.\r\n");

  TMessage loaded = Verbatim();
  // Loading undoes the dot-stuffing. Subject joins its continuation line together with the tab
  // that begins it, and FindRcptTo reads the value of the X-RCPT-TO line.
  loaded.LoadFromFile(path);
  EXPECT_EQ(loaded.Headers, message.Headers);
  EXPECT_EQ(loaded.Body, message.Body);
  EXPECT_EQ(loaded.Subject, "dots\tcontinued");
  EXPECT_EQ(FindRcptTo(loaded.Headers), "carol@y.org");

  TMessage headersOnly = Verbatim();
  // Reading headers only leaves Body empty even though the file has a body.
  headersOnly.LoadFromFile(path, TMessageScope::HeadersOnly);
  EXPECT_EQ(headersOnly.Headers, message.Headers);
  EXPECT_TRUE(headersOnly.Body.empty());
}

TEST_F(MessageFileTest, FilesThatLoadAndFilesThatFail) {
  TMessage message = Verbatim();
  // A header section followed directly by "." has no body; LF alone ends lines too.
  message.LoadFromFile(WriteRaw("a.msg", "Subject: none\n.\nignored\n"));
  // The file gives one header line and no body; the line after the dot is never read.
  EXPECT_EQ(message.Headers.Count(), 1u);
  EXPECT_TRUE(message.Body.empty());

  // A stored message stays loadable whatever its line length.
  std::string longLine(20000, 'y');
  message.LoadFromFile(WriteRaw("b.msg", "Subject: long\r\n\r\n" + longLine + "\r\n.\r\n"));
  // A 20000-character body line comes back as a single line.
  EXPECT_EQ(message.Body, std::vector<std::string>{longLine});

  const std::string missing = PathOf("missing.msg");
  // The error names the path, and a failed load leaves the previously loaded message as it was.
  try {
    message.LoadFromFile(missing);
    FAIL() << "loaded a missing file";
  } catch (const TMessageError& error) {
    EXPECT_EQ(std::string(error.what()), "Cannot load message from file " + missing);
  }
  EXPECT_EQ(message.Headers.Value("Subject"), "long");  // unchanged

  // Each of these throws: a body without its dot line, a dot without a line end, a header section
  // with no blank line or dot, and an empty file.
  for (const char* truncated : {"Subject: x\r\n\r\nbody\r\n", "Subject: x\r\n\r\nbody\r\n.", "Subject: x\r\n", ""})
    EXPECT_THROW(message.LoadFromFile(WriteRaw("c.msg", truncated)), TMessageError) << truncated;
}

TEST_F(MessageFileTest, CreateNewRefusesATakenNameAndLeavesNoTemporaryFile) {
  const std::string path = WriteRaw("00001.msg", "Subject: first\r\n\r\n.\r\n");
  TMessage message = Verbatim();
  message.Headers.Add("Subject: second");
  // The refused save changes neither the existing file nor the folder's contents, so no temporary
  // file remains.
  EXPECT_THROW(message.SaveToFile(path, TWriteMode::CreateNew), TMessageFileExists);
  EXPECT_EQ(ReadWholeFile(path), "Subject: first\r\n\r\n.\r\n");
  EXPECT_EQ(FolderNames(), std::vector<std::string>{"00001.msg"});

  // CreateNew succeeds on a free name, and the default mode overwrites an existing file.
  message.SaveToFile(PathOf("00002.msg"), TWriteMode::CreateNew);
  message.SaveToFile(path);  // a rewrite replaces
  EXPECT_EQ(ReadWholeFile(path), "Subject: second\r\n\r\n.\r\n");
  EXPECT_EQ(FolderNames(), (std::vector<std::string>{"00001.msg", "00002.msg"}));

  // Failures other than a taken name stay plain file errors.
  try {
    // The TMessageFileExists handler comes before the TFileError handler, so it is the one that
    // catches if the thrown error is of both types.
    message.SaveToFile(PathOf("no-folder/00001.msg"), TWriteMode::CreateNew);
    FAIL() << "saved into a missing folder";
  } catch (const TMessageFileExists&) {
    FAIL() << "a missing folder reported as a taken name";
  } catch (const TFileError&) {
  }
}

// Drives ProcessMessage over a header section that holds each field TMessage extracts. The section
// also has folding, encoded words, a group, an empty list entry and a line without a colon.
TEST(MessageReadTest, HeaderFieldsAreParsed) {
  const std::string text =
      "Received: from a\r\n"
      "From: =?utf-8?Q?J=C3=B6rg?= <joerg@x.org>\r\n"
      "To: team: a@x.org, \"Smith, B\" <b@x.org>;, =?iso-8859-1?Q?C=E9?= <c@x.org>\r\n"
      "Cc: d@x.org\r\n"
      "Subject: =?utf-8?Q?Gr=C3=BC=C3=9Fe?=\r\n"
      "\t=?utf-8?Q?_aus_Bern?= and more\r\n"
      "Date: Tue, 8 Dec 2026 09:00:36 +0000\r\n"
      "Content-Type: multipart/mixed; charset=\"UTF-8\";\r\n"
      "\tboundary=\"=_b1\"\r\n"
      "Content-Transfer-Encoding: 7bit\r\n"
      "Message-Id: <1@x.org>\r\n"
      "Newsgroups: comp.mail, , alt.test\r\n"
      "Disposition-Notification-To: <>\r\n"
      "Return-Receipt-To: Joerg <joerg@x.org>\r\n"
      "Reply-To: r@x.org\r\n"
      "Sender: s@x.org\r\n"
      "X-Priority: 1 (Highest)\r\n"
      "No colon line\r\n"
      "\r\n"
      "body\r\n"
      ".\r\n"
      "NEXT COMMAND\r\n";
  TTCPConnection connection(std::make_unique<TStringIOHandler>(text));
  TMessage message;
  message.NoDecode = true;
  message.ProcessMessage(connection);
  // The text after the dot line stays unread in the connection, so the next command can still be
  // read.
  EXPECT_EQ(connection.ReadLn(), "NEXT COMMAND");  // stopped at the "." line

  // 18 counts raw lines: the two continuation lines and the colon-less line each count as one.
  EXPECT_EQ(message.Headers.Count(), 18u);
  EXPECT_EQ(message.Body, std::vector<std::string>{"body"});
  EXPECT_EQ(message.From, (TEMailAddressItem{"joerg@x.org", "J\xc3\xb6rg"}));
  // The group label and its closing ; are dropped while its members stay. The Latin-1 encoded name
  // decodes to its raw byte 0xE9.
  EXPECT_EQ(message.Recipients.Text(), "a@x.org, \"Smith, B\" <b@x.org>, C\xe9 <c@x.org>");
  EXPECT_EQ(message.CCList.Text(), "d@x.org");
  // The two encoded words across the fold join without the folding blank. The underscore in the
  // second word supplies the space before "aus".
  EXPECT_EQ(message.Subject, "Gr\xc3\xbc\xc3\x9f" "e aus Bern and more");
  EXPECT_EQ(message.Date, ParseMailDate("8 Dec 2026 09:00:36 GMT"));
  EXPECT_EQ(message.CharSet, "UTF-8");
  // The boundary is found on the continuation line and comes without its quotes.
  EXPECT_EQ(message.MimeBoundaries, std::vector<std::string>{"=_b1"});
  EXPECT_EQ(message.ContentTransferEncoding, "7bit");
  EXPECT_EQ(message.MsgId, "<1@x.org>");
  // The empty entry between the commas is dropped.
  EXPECT_EQ(message.NewsGroups, (std::vector<std::string>{"comp.mail", "alt.test"}));
  // Disposition-Notification-To holds only <>, and the receipt address comes from
  // Return-Receipt-To.
  EXPECT_EQ(message.ReceiptRecipient, (TEMailAddressItem{"joerg@x.org", "Joerg"}));
  EXPECT_EQ(message.ReplyTo.Text(), "r@x.org");
  EXPECT_EQ(message.Sender.Address, "s@x.org");
  EXPECT_EQ(message.Priority, TMessagePriority::Highest);

  // Clear empties the parsed state but keeps the NoDecode setting.
  message.Clear();
  EXPECT_TRUE(message.Headers.Empty());
  EXPECT_FALSE(message.Date);
  EXPECT_TRUE(message.NoDecode);
}

// A Priority line decides whenever it is present, whatever X-Priority says. Otherwise X-Priority 2
// maps to High and 5 to Lowest, while an out-of-range number or a word gives Normal.
TEST(MessageReadTest, PriorityRules) {
  struct Case {
    const char* headers;
    TMessagePriority expected;
  } cases[] = {
      {"", TMessagePriority::Normal},
      {"Priority: urgent\r\nX-Priority: 5\r\n", TMessagePriority::High},
      {"Priority: Non-Priority\r\n", TMessagePriority::Low},
      {"Priority: normal\r\nX-Priority: 1\r\n", TMessagePriority::Normal},
      {"X-Priority: 2\r\n", TMessagePriority::High},
      {"X-Priority: 5 (Lowest)\r\n", TMessagePriority::Lowest},
      {"X-Priority: 9\r\n", TMessagePriority::Normal},
      {"X-Priority: high\r\n", TMessagePriority::Normal},
  };
  for (const Case& c : cases) {
    // Each header set is followed by an empty line and a dot line, so it forms a complete message.
    TTCPConnection connection(std::make_unique<TStringIOHandler>(std::string(c.headers) + "\r\n.\r\n"));
    TMessage message;
    message.ProcessMessage(connection);
    EXPECT_EQ(message.Priority, c.expected) << c.headers;
  }
}

TEST(MessageReadTest, OversizedTextIsReadToItsEndAndRefused) {
  // A 14-byte header line, a 2-byte blank line and 100 body lines of 12 bytes make 1216 bytes,
  // well over the limit of 500.
  std::string text = "Subject: big\r\n\r\n";
  for (int i = 0; i < 100; ++i) text += "0123456789\r\n";
  text += ".\r\nQUIT\r\n";
  TTCPConnection connection(std::make_unique<TStringIOHandler>(text));
  TMessage message;
  // The throw comes only after the dot line is consumed, so the connection is left at QUIT and the
  // message keeps no body.
  EXPECT_THROW(message.ProcessMessage(connection, TMessageScope::Whole, 500), TMessageTooLarge);
  EXPECT_TRUE(message.Body.empty());
  EXPECT_EQ(connection.ReadLn(), "QUIT");

  TTCPConnection fits(std::make_unique<TStringIOHandler>("Subject: small\r\n\r\nx\r\n.\r\n"));
  // The same message object can read again after the refusal.
  message.ProcessMessage(fits, TMessageScope::Whole, 500);
  EXPECT_EQ(message.Body, std::vector<std::string>{"x"});
}

TEST(MessageReadTest, SizeLimitCountsEveryByteOfTheTextUpToTheFinalDot) {
  // Header line, blank line and body line, each with its CR LF: 18 + 2 + 3 bytes.
  const std::string text = "Subject: exactly\r\n\r\nx\r\n";
  ASSERT_EQ(text.size(), 23u);
  // A limit of 23 equals the text's size and is accepted; 22 is one byte short and is refused. So
  // the limit is inclusive, and the dot line is not counted.
  for (size_t limit : {23u, 22u}) {
    TTCPConnection connection(std::make_unique<TStringIOHandler>(text + ".\r\n"));
    TMessage message;
    if (limit == text.size()) {
      message.ProcessMessage(connection, TMessageScope::Whole, limit);
      EXPECT_EQ(message.Body, std::vector<std::string>{"x"});
    } else {
      EXPECT_THROW(message.ProcessMessage(connection, TMessageScope::Whole, limit), TMessageTooLarge) << limit;
    }
  }
}

// SendMsg dot-stuffs body lines but writes no closing dot line.
TEST(MessageWriteTest, SendMsgWritesNoFinalDotLine) {
  TMessage message;
  message.NoEncode = true;
  message.Headers.Add("Subject: s");
  message.Body = {".hidden", "end"};
  auto handler = std::make_unique<TStringIOHandler>();
  TStringIOHandler* output = handler.get();
  TTCPConnection connection(std::move(handler));
  message.SendMsg(connection);
  EXPECT_EQ(output->Written(), "Subject: s\r\n\r\n..hidden\r\nend\r\n");
}

// Only the upper-case X-RCPT-TO and X-LAST-TRY names count as system lines. Value still finds a
// lower-case name, but FindRcptTo does not.
TEST(MessageSystemHeadersTest, PrefixRuleIsCaseSensitive) {
  THeaderList headers;
  headers.Add("Subject: s");
  headers.Add("x-rcpt-to: lower@x.org");
  EXPECT_EQ(headers.Value("X-RCPT-TO"), "lower@x.org");
  EXPECT_FALSE(FindRcptTo(headers));

  // A line of that name from the sender never decides where a copy goes.
  headers.Add("X-RCPT-TO: forged@evil.org");
  headers.Add("X-LAST-TRY: Fri, 1 Jan 2100 00:00:00 +0000");
  // The list holds four lines before this call and three afterwards, with no last-try. The
  // upper-case system lines already present are removed and one new X-RCPT-TO line is added.
  SetRcptTo(headers, "carol@y.org");
  EXPECT_EQ(FindRcptTo(headers), "carol@y.org");
  EXPECT_FALSE(FindLastTry(headers));
  EXPECT_EQ(headers.Count(), 3u);

  auto time = ParseMailDate("Tue, 8 Dec 2026 09:00:36 +0000");
  // Setting it twice leaves one line, placed last at index 3.
  SetLastTry(headers, *time);
  SetLastTry(headers, *time);
  EXPECT_EQ(headers.Count(), 4u);
  EXPECT_EQ(LastTryTime(headers), time);
  EXPECT_EQ(headers[3].substr(0, 12), "X-LAST-TRY: ");

  // Removing both system lines leaves Subject and the lower-case line.
  RemoveRcptTo(headers);
  RemoveLastTry(headers);
  EXPECT_EQ(headers.Count(), 2u);

  // An X-RCPT-TO line with no value yields an empty string, not an absent result.
  headers.Add("X-RCPT-TO:");
  EXPECT_EQ(FindRcptTo(headers), "");
}

}  // namespace
}  // namespace mailwick
