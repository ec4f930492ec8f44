/*
 * Runs NotifyUndeliverable on one stored outbound message at chosen clock times and checks whether
 * a notice lands in the sender's inbound folder, what it contains, and how the outbound file is
 * restamped. Each test writes a message through the shared setup, calls Notify, then reads back
 * the folder listing, the file's header lines and the delivery log. The three-hour clock runs from
 * the Date header until an X-LAST-TRY stamp exists, and from that stamp afterwards.
 */
#include "delivery/undeliverable_notice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "delivery_test_setup.h"

namespace mailwick {
namespace {

using namespace std::chrono_literals;
using testing::kAlice;
using testing::WholeSeconds;
using Lines = std::vector<std::string>;

class NoticeTest : public ::testing::Test {
 protected:
  testing::TDeliverySetup Setup{/*debug=*/true};
  // Floored to whole seconds so that Sent plus three hours is exactly three hours after the Date
  // header as written, which keeps the boundary cases exact.
  const TMailTime Sent = WholeSeconds(std::chrono::system_clock::now() - 48h);

  Lines Headers(const std::string& from = "Alice <alice@example.org>") const {
    return {"From: " + from, "To: carol@remote.test", "Subject: hi", "Date: " + FormatMailDate(Sent),
            "X-RCPT-TO: carol@remote.test"};
  }
  void Notify(const std::string& path, TMailTime now) {
    NotifyUndeliverable(path, Setup.Settings, Setup.Logs, Setup.Store, now);
  }
  Lines Notices() const { return testing::TDeliverySetup::Names(Setup.Inbound(kAlice)); }
  Lines HeaderLinesOf(const std::string& path) const {
    Lines lines = testing::TDeliverySetup::FileLines(path);
    // Header lines only: the first empty line ends the header block, and with no empty line every
    // line is returned.
    return Lines(lines.begin(), std::find(lines.begin(), lines.end(), ""));
  }
};

// The hour count in the notice is whole hours since Date with the minutes dropped: at 3h 1min it
// reads 3, and the second notice at 6h 2min reads 6.
TEST_F(NoticeTest, AtMostOneNoticeInThreeHoursWithTheFileStamped) {
  const std::string path = Setup.PutOutbound(kAlice, "00001.msg", Headers());
  const std::string original = ReadWholeFile(path);

  Notify(path, Sent + 2h);
  EXPECT_TRUE(Notices().empty());
  EXPECT_EQ(ReadWholeFile(path), original);
  Notify(path, Sent + 3h);  // not more than three hours: still nothing
  EXPECT_TRUE(Notices().empty());

  const TMailTime first = Sent + 3h + 1min;
  Notify(path, first);
  ASSERT_EQ(Notices(), Lines{"00001.msg"});
  const Lines firstStamped = HeaderLinesOf(path);
  Lines expected = Headers();
  // The first stamp goes after the last existing header.
  expected.push_back("X-LAST-TRY: " + FormatMailDate(first));
  EXPECT_EQ(firstStamped, expected);
  EXPECT_EQ(testing::TDeliverySetup::FileLines(Setup.Inbound(kAlice) + "00001.msg"),
            (Lines{"From: \"Postmaster\" <postmaster@example.org>", "To: alice@example.org",
                   "Subject: Undeliverable mail", "Date: " + FormatMailDate(first), "Content-Type: text/plain", "",
                   "This notification is for your information only.",
                   "The following message is undeliverable after 3 hours.",
                   "Further attempts will be made to deliver the mail.", "", "Recipient: carol@remote.test", "",
                   "Transcript of the message follows.", "", "-----------------------------", "",
                   "From: Alice <alice@example.org>", "To: carol@remote.test", "Subject: hi",
                   "Date: " + FormatMailDate(Sent), "X-RCPT-TO: carol@remote.test", "."}));
  EXPECT_EQ(Setup.LogTexts(TLogName::Delivery), Lines{"Notify Undeliverable: alice@example.org"});

  // At one hour and at exactly three hours after the stamp nothing new is sent and the stamp
  // stays, so the clock now counts from the stamp, not from Date.
  for (TMailTime later : {first + 1h, first + 3h}) Notify(path, later);
  EXPECT_EQ(Notices(), Lines{"00001.msg"});
  EXPECT_EQ(HeaderLinesOf(path), firstStamped);

  const TMailTime second = first + 3h + 1min;
  Notify(path, second);
  ASSERT_EQ(Notices(), (Lines{"00001.msg", "00002.msg"}));
  const Lines notice = testing::TDeliverySetup::FileLines(Setup.Inbound(kAlice) + "00002.msg");
  EXPECT_NE(std::find(notice.begin(), notice.end(), "The following message is undeliverable after 6 hours."),
            notice.end());
  // The transcript copies the file as it stood before this restamping, so it still carries the
  // earlier stamp; the very last line is the dot.
  EXPECT_EQ(notice[notice.size() - 2], "X-LAST-TRY: " + FormatMailDate(first));  // the transcript's last line
  expected.back() = "X-LAST-TRY: " + FormatMailDate(second);
  EXPECT_EQ(HeaderLinesOf(path), expected);
}

// An existing stamp, here third among the headers, both restarts the three-hour clock and is
// rewritten in its own place rather than a second stamp being appended.
TEST_F(NoticeTest, StampIsReplacedWhereItStands) {
  Lines headers = Headers();
  headers.insert(headers.begin() + 2, "X-LAST-TRY: " + FormatMailDate(Sent + 1h));
  const std::string path = Setup.PutOutbound(kAlice, "00001.msg", headers, {"..dotted body", "end"});

  Notify(path, Sent + 4h);  // three hours after the stamp, not yet due
  EXPECT_TRUE(Notices().empty());
  const TMailTime now = Sent + 4h + 1min;
  Notify(path, now);
  ASSERT_EQ(Notices(), Lines{"00001.msg"});
  headers[2] = "X-LAST-TRY: " + FormatMailDate(now);
  EXPECT_EQ(HeaderLinesOf(path), headers);
  // The body is written back as it was stored.
  const Lines lines = testing::TDeliverySetup::FileLines(path);
  // The doubled leading dot is kept as stored, and the terminating dot still follows the body.
  EXPECT_EQ(Lines(lines.end() - 3, lines.end()), (Lines{"..dotted body", "end", "."}));
}

// Without a Date header there is nothing to count three hours from, so a notice is due at once.
TEST_F(NoticeTest, MessageWithoutDateIsReportedAtItsFirstFailure) {
  const std::string path =
      Setup.PutOutbound(kAlice, "00001.msg", {"From: alice@example.org", "To: carol@remote.test", "X-RCPT-TO: carol@remote.test"});
  Notify(path, Sent);
  EXPECT_EQ(Notices(), Lines{"00001.msg"});
}

TEST_F(NoticeTest, NoticeGoesOnlyToTheSendersOwnAccount) {
  // The sender in another letter case still owns its account's folder.
  const std::string path = Setup.PutOutbound(kAlice, "00001.msg", Headers("ALICE@Example.ORG"));
  Notify(path, Sent + 4h);
  EXPECT_EQ(Notices(), Lines{"00001.msg"});
  // The notice went into alice's existing folder; no folder spelled as in the From header is
  // created.
  EXPECT_FALSE(FolderExists(Setup.Folder.Path() + "ALICE@Example.ORG"));

  // A sender that is no account gets nothing, and no folder is made for it.
  const std::string forged = Setup.PutOutbound(kAlice, "00002.msg", Headers("../../victim"));
  const std::string before = ReadWholeFile(forged);
  Notify(forged, Sent + 4h);
  // A refused sender's file also gets no stamp.
  EXPECT_EQ(ReadWholeFile(forged), before);
  EXPECT_EQ(Notices(), Lines{"00001.msg"});
  const Lines log = Setup.LogTexts(TLogName::Delivery);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1], "Notify Error: the sender \"../../victim\" is no account of this system, no notice written");
}

// With the inbound folder removed the notice cannot be written, and the file must stay unstamped
// so that its clock has not restarted.
TEST_F(NoticeTest, NoticeThatCannotBeWrittenLeavesTheFileUnstamped) {
  const std::string path = Setup.PutOutbound(kAlice, "00001.msg", Headers());
  const std::string before = ReadWholeFile(path);
  std::filesystem::remove_all(Setup.Inbound(kAlice));
  Notify(path, Sent + 4h);
  EXPECT_EQ(ReadWholeFile(path), before);
  const Lines log = Setup.LogTexts(TLogName::Delivery);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].starts_with("Notify Error: ")) << log[0];

  // A file missing at call time adds one log line and the call returns normally.
  Notify(Setup.Outbound(kAlice) + "00009.msg", Sent + 4h);  // gone meanwhile
  EXPECT_EQ(Setup.LogTexts(TLogName::Delivery).size(), 2u);
}

}  // namespace
}  // namespace mailwick
