/*
 * Tests for TTCPConnection, driven either by a TStringIOHandler that replays fixed bytes and
 * records what is written, or by one end of a Unix socketpair with the test acting as the peer.
 * They fix the rules for line reading: terminators, the maximum line length, lines arriving in
 * pieces and time-outs. They also cover dot-stuffed blocks, reply formatting and parsing, write
 * batching, peer close, disconnects from another thread, and client connects over loopback.
 * Failures arrive as TConnectionError, and FailureOf returns their text for comparison with the
 * library's message constants.
 */
#include "net/tcp_connection.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "net/socket.h"
#include "platform/file_error.h"
#include "platform/files.h"

namespace mailwick {
namespace {

TTCPConnection OverBytes(std::string bytes) {
  return TTCPConnection(std::make_unique<TStringIOHandler>(std::move(bytes)));
}

// Only for connections built over a TStringIOHandler; static_cast does not check the handler's
// type.
std::string WrittenBy(const TTCPConnection& connection) {
  return static_cast<TStringIOHandler*>(connection.IOHandler())->Written();
}

// A connection over one end of a socketpair; the test plays the peer on the other.
struct TSocketPair {
  // ends[0] goes into the connection's handler and ends[1] into Peer, so the test writes and reads
  // on the opposite end from the code under test.
  TSocketPair() {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    Connection.SetIOHandler(std::make_unique<TSocketIOHandler>(TSocket(ends[0])));
    Peer.Reset(ends[1]);
  }
  void Send(std::string_view bytes) {
    // MSG_NOSIGNAL keeps a send to a closed end from raising SIGPIPE in the test process; ASSERT
    // inside a void helper only returns from the helper.
    ASSERT_EQ(::send(Peer.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // A single recv of up to 4096 bytes returns whatever has arrived, so callers wanting more must
  // loop; both end of stream (0) and an error (-1) give an empty string.
  std::string Receive() {
    char buffer[4096];
    ssize_t count = ::recv(Peer.Get(), buffer, sizeof buffer, 0);
    return count > 0 ? std::string(buffer, static_cast<size_t>(count)) : std::string();
  }
  TTCPConnection Connection;
  TSocket Peer;
};

// Only TConnectionError is caught; any other exception escapes and fails the test.
std::string FailureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const TConnectionError& error) {
    return error.what();
  }
  return "no failure";
}

TEST(NetConnectionTest, LineEndsAreLfWithAnOptionalCrBeforeIt) {
  // Only LF ends a line. A single CR directly before it is dropped, but a lone CR, or the first of
  // two CRs, stays in the data, so "text\r\r\n" gives "text\r".
  struct Case {
    const char* bytes;
    const char* line;
  } cases[] = {
      {"text\r\n", "text"}, {"text\n", "text"}, {"text\r\r\n", "text\r"},
      {"a\rb\n", "a\rb"},   {"\r\n", ""},       {"\xff\x01 x \n", "\xff\x01 x "},
  };
  for (const Case& c : cases) {
    TTCPConnection connection = OverBytes(c.bytes);
    EXPECT_EQ(connection.ReadLn(), c.line) << c.bytes;
  }
  // A custom terminator applies to that call only: after ";" ends "a", the next default read still
  // strips CR LF from "b\r\n".
  TTCPConnection custom = OverBytes("a;b\r\n");
  EXPECT_EQ(custom.ReadLn(";"), "a");
  EXPECT_EQ(custom.ReadLn(), "b");
}

TEST(NetConnectionTest, LineArrivingInPiecesIsAssembled) {
  TSocketPair pair;
  pair.Send("first part");
  // With an explicit wait of 30 ms, a missing terminator returns an empty string and sets
  // ReadLnTimedOut instead of throwing; the partial bytes stay buffered.
  EXPECT_EQ(pair.Connection.ReadLn("\n", 30), "");
  EXPECT_TRUE(pair.Connection.ReadLnTimedOut);
  pair.Send(", second\r");
  // The CR has arrived without its LF, so it does not end the line yet.
  EXPECT_EQ(pair.Connection.ReadLn("\n", 30), "");
  pair.Send("\nnext\n");
  // The buffered pieces are joined and the CR before the LF is dropped, giving "first part,
  // second".
  EXPECT_EQ(pair.Connection.ReadLn("\n", 30), "first part, second");
  EXPECT_FALSE(pair.Connection.ReadLnTimedOut);
  EXPECT_EQ(pair.Connection.ReadLn(), "next");
  // A terminator of two bytes split between two arrivals.
  pair.Send("x<");
  // Only "<" of the two-byte terminator has arrived, so the read times out and keeps "x<" buffered
  // until ">" completes it.
  EXPECT_EQ(pair.Connection.ReadLn("<>", 30), "");
  pair.Send(">");
  EXPECT_EQ(pair.Connection.ReadLn("<>"), "x");
}

TEST(NetConnectionTest, MaxLineLengthCountsTheLineWithoutItsTerminator) {
  // A line of exactly kDefaultMaxLineLength bytes is allowed, and one more byte raises
  // kMaxLineLengthExceeded for both LF and CR LF endings, so the CR does not count toward the
  // limit.
  const std::string longest(kDefaultMaxLineLength, 'x');
  for (const char* end : {"\n", "\r\n"}) {
    TTCPConnection connection = OverBytes(longest + end + longest + "y" + end);
    EXPECT_EQ(connection.ReadLn(), longest);
    EXPECT_EQ(FailureOf([&] { connection.ReadLn(); }), kMaxLineLengthExceeded);
  }
  // Too long before any terminator arrives: no waiting for more.
  TSocketPair pair;
  pair.Send(longest + "\r");
  // A trailing CR may still belong to CR LF, so the line is not yet over the limit and the read
  // just times out.
  EXPECT_EQ(pair.Connection.ReadLn("\n", 30), "");
  // Once "y" follows the CR, the CR is data and the line is already too long, so the next ReadLn
  // throws without waiting for a terminator.
  pair.Send("y");
  EXPECT_EQ(FailureOf([&] { pair.Connection.ReadLn(); }), kMaxLineLengthExceeded);

  // With Split, a longer line comes back in chunks of at most MaxLineLength: "abcdefg" with a
  // limit of 3 gives "abc", "def" and "g". ReadLnSplit is set after a cut chunk and cleared after
  // the final piece.
  TTCPConnection split = OverBytes("abcdefg\n");
  split.MaxLineAction = TMaxLineAction::Split;
  split.MaxLineLength = 3;
  EXPECT_EQ(split.ReadLn(), "abc");
  EXPECT_TRUE(split.ReadLnSplit);
  EXPECT_EQ(split.ReadLn(), "def");
  EXPECT_EQ(split.ReadLn(), "g");
  EXPECT_FALSE(split.ReadLnSplit);
}

TEST(NetConnectionTest, PeerCloseLeavesBufferedLinesReadable) {
  TTCPConnection connection = OverBytes("one\r\ntwo\r\npartial");
  EXPECT_EQ(connection.ReadLn(), "one");
  EXPECT_EQ(connection.ReadLn(), "two");
  // The unterminated "partial" is not a line, so the read reports the graceful close, yet
  // Connected stays true while buffered bytes remain.
  EXPECT_EQ(FailureOf([&] { connection.ReadLn(); }), kConnectionClosedGracefully);
  EXPECT_TRUE(connection.ClosedGracefully);
  EXPECT_TRUE(connection.Connected());  // "partial" still waits to be read
  // ReadToEnd drains the leftover bytes, after which Connected turns false.
  EXPECT_EQ(connection.ReadToEnd(), "partial");
  EXPECT_FALSE(connection.Connected());
}

TEST(NetConnectionTest, FileTransportReadsLikeAPeer) {
  std::string path = ::testing::TempDir() + "net_connection_file.msg";
  // The file handler acts like a peer that sends the contents and then closes, so "body", lacking
  // a line end, ends in the graceful-close failure.
  WriteFileDurably(path, "Subject: x\r\n\r\nbody", TWriteMode::Replace);
  TTCPConnection file(std::make_unique<TFileReadIOHandler>(path));
  EXPECT_EQ(file.ReadLn(), "Subject: x");
  EXPECT_EQ(file.ReadLn(), "");
  EXPECT_EQ(FailureOf([&] { file.ReadLn(); }), kConnectionClosedGracefully);
  DeleteFile(path);
  // Opening a missing file throws TFileError in the constructor, before any read.
  EXPECT_THROW(TFileReadIOHandler{path}, TFileError);
}

TEST(NetConnectionTest, ReadTimeoutRaisesOnlyForTheDefaultWait) {
  TSocketPair pair;
  // ReadTimeout applies only to ReadLn without an explicit wait, which then throws kReadTimeout
  // after about 40 ms; an explicit wait instead returns an empty string and sets ReadLnTimedOut.
  pair.Connection.ReadTimeout = 40;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(FailureOf([&] { pair.Connection.ReadLn(); }), kReadTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(35));
  EXPECT_EQ(pair.Connection.ReadLn("\n", 10), "");
  EXPECT_TRUE(pair.Connection.ReadLnTimedOut);
  pair.Send("late\n");
  EXPECT_EQ(pair.Connection.ReadLn(), "late");

  // A short wait after a long one must not inherit the long one's limit.
  pair.Send("prompt\n");
  // The line is already buffered, so the 5000 ms read returns at once. The 2000 ms bound on the
  // next 30 ms wait would catch it only if the 5000 ms limit had carried over.
  EXPECT_EQ(pair.Connection.ReadLn("\n", 5000), "prompt");
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(pair.Connection.ReadLn("\n", 30), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
}

TEST(NetConnectionTest, ReadLnWaitSkipsBlankLinesAndTrims) {
  TTCPConnection connection = OverBytes("\r\n  \r\n\t250 ok  \r\n\r\n\r\nx\r\n");
  // ReadLnWait skips blank and space-only lines and trims surrounding whitespace such as the tab.
  // With 2 as its argument and two blank lines ahead it gives up with an empty string, leaving "x"
  // unread.
  EXPECT_EQ(connection.ReadLnWait(), "250 ok");
  EXPECT_EQ(connection.ReadLnWait(2), "");
  EXPECT_EQ(connection.ReadLn(), "x");
}

TEST(NetConnectionTest, ReplyRecordsFormatByCode) {
  TRFCReply twoLines(250, "a");
  twoLines.Text.push_back("b");
  struct Case {
    TRFCReply reply;
    const char* written;
  } cases[] = {
      {TRFCReply(250), "250\r\n"},
      {TRFCReply(0, "+OK NOOP"), "+OK NOOP\r\n"},
      {TRFCReply(), ""},
      {TRFCReply(503, " "), "503  \r\n"},
      {twoLines, "250-a\r\n250 b\r\n"},
  };
  // A non-zero code prefixes every line, with "-" after it on all but the last. Code 0 writes the
  // text alone, as POP3 "+OK" lines need, and an empty reply writes nothing. Text " " after 503
  // gives two spaces, so the text is written unchanged.
  for (const Case& c : cases) {
    TTCPConnection connection = OverBytes("");
    connection.WriteRFCReply(c.reply);
    EXPECT_EQ(WrittenBy(connection), c.written);
  }
  EXPECT_FALSE(TRFCReply().Exists());
  // TextCode holds a non-zero numeric code as its decimal string.
  EXPECT_EQ(TRFCReply(354).TextCode, "354");
}

TEST(NetConnectionTest, DotTerminatedBlocksStuffAndUnstuffOnlyTheDot) {
  TTCPConnection writer = OverBytes("");
  // Only a line that is exactly "." gets doubled; ".text" is written as is, and the block is
  // closed with a lone ".".
  writer.WriteRFCStrings({".", ".text", ""});
  EXPECT_EQ(WrittenBy(writer), "..\r\n.text\r\n\r\n.\r\n");

  // Reading removes the first dot only where a line starts with two, so "..text" and ".text" both
  // give ".text". Capture returns the line count and stops after the terminator, leaving "after"
  // readable.
  TTCPConnection reader = OverBytes("..\r\n..text\r\n.text\r\n.\r\nafter\r\n");
  std::vector<std::string> lines;
  EXPECT_EQ(reader.Capture(lines), 3u);
  EXPECT_EQ(lines, (std::vector<std::string>{".", ".text", ".text"}));
  EXPECT_EQ(reader.ReadLn(), "after");

  TTCPConnection raw = OverBytes("..a\nb\n.\n");
  std::string stream;
  // With false, no dot is removed and the lines go into one string, each ending in CR LF even
  // though the input used bare LF.
  EXPECT_EQ(raw.Capture(stream, ".", false), 2u);
  EXPECT_EQ(stream, "..a\r\nb\r\n");
}

TEST(NetConnectionTest, WritesAreSentAsGiven) {
  TTCPConnection connection = OverBytes("");
  connection.Write("a\n");
  connection.WriteLn("b");
  connection.WriteLn();
  connection.WriteStrings({"c", "d"});
  connection.WriteStrings({"e"}, true);
  // WriteLn adds CR LF, and WriteStrings with true first writes the line count as four bytes, here
  // 0 0 0 1. That makes 20 bytes in all, so the expected string needs an explicit length to keep
  // its NULs.
  EXPECT_EQ(WrittenBy(connection), std::string("a\nb\r\n\r\nc\r\nd\r\n\0\0\0\1e\r\n", 20));

  TTCPConnection buffered = OverBytes("");
  // With a buffer of 8, "1234\r\n" (6 bytes) stays held; the second line brings the total to 12,
  // past 8, so both go out. CloseWriteBuffer sends the rest.
  buffered.OpenWriteBuffer(8);
  buffered.WriteLn("1234");
  EXPECT_EQ(WrittenBy(buffered), "");
  buffered.WriteLn("5678");
  EXPECT_EQ(WrittenBy(buffered), "1234\r\n5678\r\n");
  buffered.WriteLn("9");
  buffered.CloseWriteBuffer();
  EXPECT_EQ(WrittenBy(buffered), "1234\r\n5678\r\n9\r\n");
}

// Batched replies leave together when the connection next waits for input,
// never later: a peer that waits for an answer always gets it.
TEST(NetConnectionTest, BatchedWritesGoOutBeforeTheNextReadWaits) {
  TSocketPair pair;
  pair.Connection.SetBatchWritesUntilRead(true);
  pair.Connection.WriteLn("+OK one");
  pair.Connection.Write("+OK two\r\n");
  pollfd peer{pair.Peer.Get(), POLLIN, 0};
  // A zero poll timeout checks without waiting; nothing readable means the batched lines are still
  // held.
  EXPECT_EQ(::poll(&peer, 1, 0), 0);  // nothing sent yet

  pair.Send("NEXT\r\nLAST\r\n");
  // ReadLn had to wait for input, so the held replies went out first.
  EXPECT_EQ(pair.Connection.ReadLn(), "NEXT");
  EXPECT_EQ(pair.Receive(), "+OK one\r\n+OK two\r\n");
  // A line already received is answered from the buffer, without a flush.
  pair.Connection.WriteLn("+OK three");
  EXPECT_EQ(pair.Connection.ReadLn(), "LAST");
  EXPECT_EQ(::poll(&peer, 1, 0), 0);

  // Past the threshold, and at Disconnect, the collected bytes go out too.
  const std::string large(kWriteBufferThreshold, 'x');
  // A write of kWriteBufferThreshold bytes crosses the threshold and sends everything held, "+OK
  // three" first. The loop allows for recv returning part of it; 11 is the length of "+OK
  // three\r\n".
  pair.Connection.Write(large);
  std::string received;
  while (received.size() < large.size() + 11) received += pair.Receive();
  EXPECT_EQ(received, "+OK three\r\n" + large);
  pair.Connection.WriteLn("+OK bye");
  // Disconnect sends held bytes before closing.
  pair.Connection.Disconnect();
  EXPECT_EQ(pair.Receive(), "+OK bye\r\n");
}

TEST(NetConnectionTest, RepliesOfOneOrSeveralLinesAreRead) {
  TTCPConnection connection =
      OverBytes("250-x\r\n250-y\r\n250 z\r\n220 ready\r\n250-x\r\nab\r\n+OK 2 320\r\n354\r\n");
  // "250-" lines continue a reply until a "250 " line ends it. "ab" is too short to carry a code,
  // so it ends the reply with an empty text line. A "+OK" line has code 0, with "+OK" kept in
  // TextCode.
  EXPECT_EQ(connection.GetInternalResponse(), 250);
  EXPECT_EQ(connection.LastCmdResult().Text, (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(connection.GetInternalResponse(), 220);
  EXPECT_EQ(connection.LastCmdResult().Text, (std::vector<std::string>{"ready"}));
  EXPECT_EQ(connection.GetInternalResponse(), 250);  // the short line ends the reply
  EXPECT_EQ(connection.LastCmdResult().Text, (std::vector<std::string>{"x", ""}));
  EXPECT_EQ(connection.GetInternalResponse(), 0);
  EXPECT_EQ(connection.LastCmdResult().TextCode, "+OK");
  EXPECT_EQ(connection.LastCmdResult().Text, (std::vector<std::string>{"2 320"}));
  EXPECT_EQ(connection.GetInternalResponse(), 354);
}

TEST(NetConnectionTest, WriteToAGonePeerClosesThenFails) {
  TSocketPair pair;
  pair.Peer.Reset();
  // Writing to a closed peer fails with the EPIPE text and marks the connection disconnected;
  // later writes fail with kNotConnected.
  std::string failure = FailureOf([&] { pair.Connection.WriteLn("hello"); });
  EXPECT_EQ(failure, SocketErrorText(EPIPE));
  EXPECT_FALSE(pair.Connection.Connected());
  EXPECT_EQ(FailureOf([&] { pair.Connection.WriteLn("again"); }), kNotConnected);
}

TEST(NetConnectionTest, DisconnectSocketBreaksABlockedReadOfAnotherThread) {
  TSocketPair pair;
  std::string failure;
  std::thread reader([&] { failure = FailureOf([&] { pair.Connection.ReadLn(); }); });
  // The 30 ms pause lets the other thread block inside ReadLn first; DisconnectSocket then ends
  // that read with a TConnectionError, and the peer sees end of stream.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  pair.Connection.DisconnectSocket();
  reader.join();
  EXPECT_NE(failure, "no failure");
  EXPECT_FALSE(pair.Connection.Connected());
  EXPECT_EQ(pair.Receive(), "");  // the peer sees the close
}

TEST(NetConnectionTest, ReadBytesAndReadToEndTakeRawBytes) {
  TTCPConnection connection = OverBytes("line\r\n12345rest of it");
  EXPECT_EQ(connection.ReadLn(), "line");
  EXPECT_EQ(connection.ReadBytes(5), "12345");
  EXPECT_EQ(connection.ReadToEnd(), "rest of it");
  // ReadBytes needs the full count, so three bytes followed by a close give the graceful-close
  // failure; the 10 passed to ReadToEnd does not limit what it returns.
  EXPECT_EQ(FailureOf([&] { OverBytes("abc").ReadBytes(4); }), kConnectionClosedGracefully);
  EXPECT_EQ(OverBytes(std::string(100, 'x')).ReadToEnd(10).size(), 100u);
}

TEST(NetConnectionTest, ClientConnectsOverLoopback) {
  int port = 0;
  // Port 0 lets the system pick a free port, which LocalAddressOf then writes into port.
  TSocket listener = OpenListener("127.0.0.1", 0, 5);
  LocalAddressOf(listener.Get(), &port);

  TTCPConnection client;
  std::vector<std::string> notices;
  client.OnStatus = [&](const std::string& text) { notices.push_back(text); };
  client.Connect("127.0.0.1", port, 2000);
  EXPECT_TRUE(client.Connected());
  EXPECT_EQ(FailureOf([&] { client.Connect("127.0.0.1", port, 2000); }), kAlreadyConnected);

  TTCPConnection server(std::make_unique<TSocketIOHandler>(TSocket(::accept(listener.Get(), nullptr, nullptr))));
  EXPECT_EQ(server.PeerIP(), "127.0.0.1");
  server.WriteLn("220 hello");
  // SendCmd writes the command and returns the reply code, here that of the "220 hello" line the
  // server wrote before reading NOOP.
  EXPECT_EQ(client.SendCmd("NOOP"), 220);
  EXPECT_EQ(server.ReadLn(), "NOOP");
  client.Disconnect();
  EXPECT_FALSE(client.Connected());
  EXPECT_EQ(notices, (std::vector<std::string>{"Connected.", "Disconnecting.", "Disconnected."}));
  EXPECT_EQ(FailureOf([&] { server.ReadLn(); }), kConnectionClosedGracefully);

  listener.Reset();
  // With the listener closed, the connect is refused and the failure carries the ECONNREFUSED
  // text.
  EXPECT_EQ(FailureOf([&] { TTCPConnection().Connect("127.0.0.1", port, 2000); }),
            SocketErrorText(ECONNREFUSED));
}

TEST(NetConnectionTest, ConnectGivesUpAfterItsTimeOut) {
  // A listener that never accepts drops new handshakes once its queue is
  // full, so a further connect hangs until its time-out.
  int port = 0;
  TSocket listener = OpenListener("127.0.0.1", 0, 0);
  LocalAddressOf(listener.Get(), &port);
  // Clients connect one by one with a 150 ms limit until one fails. That one must have waited at
  // least 140 ms and failed with kConnectTimedOut; if none fails, failure stays "no failure" and
  // the final check fails.
  std::vector<TTCPConnection> queued(8);
  std::string failure;
  for (TTCPConnection& client : queued) {
    auto start = std::chrono::steady_clock::now();
    failure = FailureOf([&] { client.Connect("127.0.0.1", port, 150); });
    if (failure == "no failure") continue;
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
    break;
  }
  EXPECT_EQ(failure, kConnectTimedOut);
}

}  // namespace
}  // namespace mailwick
