// The admin site's page builders over a small store and prepared log files.
#include <gtest/gtest.h>

#include "admin_site_fixture.h"
#include "web/admin_log_statistics.h"
#include "web/admin_log_tool_pages.h"
#include "web/admin_option_pages.h"
#include "web/admin_page_frame.h"
#include "web/admin_status_pages.h"

namespace mailwick {
namespace {

using testing::MessageFile;
using testing::TAdminSite;

// Same client records as the dispatch tests: kBob with POP host and port, kAnn with none.
const TClientRec kBob{"bob@example.org", "pop.example.net", 110, "bob", "secret"};
const TClientRec kAnn{"ann@example.org", "", 0, "ann", "pw"};

// The header that a default TSettingsValues gives with refresh on, a 120 in its refresh meta; the
// menu is appended separately.
const std::string kRefreshFrame =
    "<HTML><HEAD><meta HTTP-EQUIV=\"content-type\" CONTENT=\"text/html; charset=UTF-8\">"
    "<meta http-equiv=\"refresh\" content=\"120\"><TITLE>Mailwick</TITLE></HEAD><BODY BGCOLOR=\"#FFEADA\">";
const std::string kMenu =
    "<A HREF=\"/\">Main Menu</A> | <A HREF=\"mailboxes\">Mailboxes</A> | <A HREF=\"accounts\">Accounts</A> | "
    "<A HREF=\"options\">Options</A> | <A HREF=\"tools\">TCP/IP Tools</A><BR><BR>";
// With refresh off, both meta tags are left out, the charset one too.
const std::string kPlainFrame = "<HTML><HEAD><TITLE>Mailwick</TITLE></HEAD><BODY BGCOLOR=\"#FFEADA\">";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Sets the five service switches to `on` and relay separately; every other value stays as it was.
void SetSwitches(TAdminSite& site, bool on, bool relay = false) {
  TSettingsValues values = site.Settings.Values();
  values.deliver = values.retrieve = values.pop = values.smtp = values.web = on;
  values.relay = relay;
  site.Settings.SetValues(values);
}

TEST(AdminPagesTest, PageFrames) {
  TSettingsValues values;
  EXPECT_EQ(PageHeader(values, TPageRefresh::On, TPageMenu::Off), kRefreshFrame);
  EXPECT_EQ(PageHeader(values, TPageRefresh::Off, TPageMenu::On), kPlainFrame + kMenu);
}

// With only delivery on, the status page lists just the two delivery rows, and the external one
// carries the Deliver Now form. No Relay total is shown since relay is off.
TEST(AdminPagesTest, StatusPageWithDeliveryOnly) {
  TAdminSite site;
  SetSwitches(site, false);
  TSettingsValues values = site.Settings.Values();
  values.deliver = true;
  site.Settings.SetValues(values);
  EXPECT_EQ(StatusPage(site.Context()),
            kRefreshFrame + "<B>Mailwick Status</B><BR><BR>"
            "<TABLE><TR><TD WIDTH=\"25%\"><B>Mail Summary</B></TD><TD WIDTH=\"50%\"></TD><TD WIDTH=\"25%\"></TD></TR>"
            "<TR><TD><A HREF=\"mailboxes\">Mailboxes</A></TD><TD>Inbound=0 (0kb), Outbound=0 (0kb)</TD></TR>"
            "<TR><TD>&nbsp</TD><TD><TR><TD><B>Active Services</B></TD><TD><B>Stats (last 30 days)</B></TD></TR>"
            "<TR><TD><A HREF=\"log?log=local\">Local Mail Delivery</A></TD><TD>0 msgs delivered</TD>"
            "<TR><TD><A HREF=\"log?log=delivery\">External Mail Delivery</A></TD><TD>0 msgs delivered</TD>"
            "<TD><FORM METHOD=\"POST\"><BUTTON TYPE=\"SUBMIT\" NAME=\"deliver\" VALUE=\"now\">Deliver Now</BUTTON>"
            "</FORM></TD>"
            "<TR><TD>&nbsp</TD><TD><TR><TD><B>Configuration</B></TD><TD></TD></TR>"
            "<TR><TD><A HREF=\"accounts\">Accounts</A></TD></TR><TR><TD><A HREF=\"options\">Options</A></TD></TR>"
            "<TR><TD><A HREF=\"tools\">TCP/IP Tools</A></TD></TR></TABLE><BR><BR></BODY></HTML>");
  values.deliver = false;
  site.Settings.SetValues(values);
  EXPECT_FALSE(Contains(StatusPage(site.Context()), "Deliver Now"));
}

// Kilobytes are whole-number divisions of the byte total by 1024: inbound is 1023+2048=3071 bytes,
// shown as 2kb; outbound is 1023, shown as 0kb; relay is 2048+100=2148, shown as 2kb. The
// mailboxes page shows the exact bytes.
TEST(AdminPagesTest, TotalsInKilobytesAndBytes) {
  TAdminSite site({kBob, kAnn});
  SetSwitches(site, false, true);
  site.Folder.Write("bob@example.org/inbound/00001.msg", std::string(1023, 'a'));
  site.Folder.Write("ann@example.org/inbound/00001.msg", std::string(2048, 'b'));
  site.Folder.Write("ann@example.org/outbound/00001.msg", std::string(1023, 'c'));
  site.Folder.Write("relay/00001.msg", std::string(2048, 'd'));
  site.Folder.Write("relay/00002.msg", std::string(100, 'e'));
  EXPECT_TRUE(Contains(StatusPage(site.Context()),
                       "<TD>Inbound=2 (2kb), Outbound=1 (0kb), Relay=2 (2kb)</TD></TR>"));

  const std::string mailboxes = MailboxesPage(site.Context());
  EXPECT_TRUE(Contains(mailboxes,
                       "<TR><TD>bob@example.org</TD><TD><A HREF=\"mailin?account=bob@example.org\">1 (1023)</A></TD>"
                       "<TD><A HREF=\"mailout?account=bob@example.org\">0 (0)</A></TD></TR>"));
  EXPECT_TRUE(Contains(mailboxes, "<TR><TD>&nbsp</TD></TR><TR><TD>Relay</TD><TD></TD>"
                                  "<TD><A HREF=\"mailout?account=relay\">2 (2148)</A></TD></TR></TABLE>"));
  // With relay off, neither the mailboxes page nor the status page shows a relay row or total.
  SetSwitches(site, false, false);
  EXPECT_FALSE(Contains(MailboxesPage(site.Context()), "Relay"));
  EXPECT_FALSE(Contains(StatusPage(site.Context()), "Relay="));
}

TEST(AdminPagesTest, StatisticsFromLogFilesAndUnflushedLines) {
  TAdminSite site;
  SetSwitches(site, true);
  // The log line prefix, timestamp then " : ", that the sums and counts below look past.
  const std::string t = "2024-01-01 10:00:00 : ";
  site.Folder.Write("logs/local.log", t + "Local mail from a@b.test to c@d.test\r\n" + t + "Local mail from x\r\n");
  site.Folder.Write("logs/delivery.log",
                    t + "3 messages sent\r\n" + t + "Send Error: 550 too many messages sent\r\n" + t + "12 messages sent\r\n");
  site.Folder.Write("logs/retrieval.log", t + "Retrieved 4 for bob\r\n");
  // Written through the logger but not to the file, so the retrieval total of 4+2=6 proves
  // unflushed lines are counted.
  site.Logs.LogLine(TLogName::Retrieval, "Retrieved 2 for ann");
  site.Folder.Write("logs/pop.log", t + "RETR 1\r\n" + t + "RETR 2\r\n");
  site.Folder.Write("logs/smtp.log", t + "Message received from: a@b.test\r\n" + t + "Relay from a@b.test\r\n" + t +
                                         "Relay from c@d.test\r\n" + t + "Connection Rejected: 10.0.0.1\r\n");
  site.Folder.Write("logs/web.log", t + "GET /index.htm\r\n" + t + "GET /missing.htm\r\n");
  // Two web lines in the file plus this unflushed one give three hits.
  site.Logs.LogLine(TLogName::Web, "GET /again.htm");

  const std::string page = StatusPage(site.Context());
  for (const char* cell : {"Local Mail Delivery</A></TD><TD>2 msgs delivered</TD>",
                           "External Mail Delivery</A></TD><TD>15 msgs delivered</TD><TD><FORM",
                           "Fetch Mail</A></TD><TD>6 msgs retrieved</TD>",
                           "Pop Server</A></TD><TD>2 msgs delivered</TD>",
                           "Smtp Server</A></TD><TD>1 msgs received, 2 relays trapped, 1 connections rejected</TD>",
                           "Web Server</A></TD><TD>3 hits</TD>"})
    EXPECT_TRUE(Contains(page, cell)) << cell;
}

// CountOccurrences finds overlapping matches: "aaa" holds "aa" at positions 0 and 1. The sums read
// the word next to the marker and take 0 when it is not a number, and a number at the very start
// of the text still counts.
TEST(AdminPagesTest, CountingAndSummingRules) {
  EXPECT_EQ(CountOccurrences("", "a"), 0);
  EXPECT_EQ(CountOccurrences("aaa", "aa"), 2);
  EXPECT_EQ(SumNumbersBefore("x : 7 messages sent<BR>y : 5 messages sent<BR>", " messages sent"), 12);
  EXPECT_EQ(SumNumbersBefore("9 messages sent", " messages sent"), 9);
  EXPECT_EQ(SumNumbersBefore("a : ten messages sent", " messages sent"), 0);
  EXPECT_EQ(SumNumbersAfter("x : Retrieved 3 for a<BR>y : Retrieved 4 for b", ": Retrieved "), 7);
  EXPECT_EQ(SumNumbersAfter("x : Retrieved none for a", ": Retrieved "), 0);
}

TEST(AdminPagesTest, MessageLists) {
  TAdminSite site({kBob});
  // 60 characters: the inbound list cuts a subject to 40, while the outbound list shows it whole.
  const std::string subject60(60, 's');
  const std::string inboundFile = MessageFile("Ann Other <ann@x.test>", "bob@example.org", subject60);
  site.Folder.Write("bob@example.org/inbound/00001.msg", inboundFile);
  site.Folder.Write("bob@example.org/outbound/00001.msg",
                    MessageFile("bob@example.org", "a@x.test, Cy <c@y.test>", subject60));
  site.Folder.Write("relay/00001.msg", MessageFile("Eve <eve@z.test>", "far@away.test", "relayed"));
  // The Size column is the byte length of the whole message file.
  const std::string size = std::to_string(inboundFile.size());

  const std::string inbound = InboundList(site.Context(), "bob@example.org");
  EXPECT_EQ(inbound,
            kRefreshFrame + kMenu + "<B>bob@example.org</B><BR><BR><B>Inbound</B><BR><BR><TABLE WIDTH=100%>"
            "<TR><TD WIDTH=25%><B>Date</B></TD><TD WIDTH=35%><B>From</B></TD><TD WIDTH=30%><B>Subject</B></TD>"
            "<TD WIDTH=10%><B>Size</B></TD></TR>"
            "<TR><TD>Mon, 1 Jan 2024 10:00:00 +0000</TD>"
            "<TD><A HREF=\"mail?file=bob@example.org/inbound/00001.msg\">Ann Other (ann@x.test)</A></TD>"
            "<TD>" + std::string(40, 's') + "</TD><TD>" + size + "</TD></TR></TABLE></BODY></HTML>");

  const std::string outbound = OutboundList(site.Context(), "bob@example.org");
  // The outbound list shows the To text escaped as it stands, where the inbound list reformats the
  // sender.
  EXPECT_TRUE(Contains(outbound, "<TD><A HREF=\"mail?file=bob@example.org/outbound/00001.msg\">a@x.test, Cy &lt;c@y.test&gt;"
                                 "</A></TD><TD>" + subject60 + "</TD>"));

  // Asking OutboundList for "relay" in any case gives the relay list.
  for (const char* name : {"relay", "RELAY", "Relay"}) {
    const std::string relay = OutboundList(site.Context(), name);
    EXPECT_EQ(relay, RelayList(site.Context())) << name;
  }
  EXPECT_TRUE(Contains(RelayList(site.Context()),
                       kMenu + "<B>Outbound Relay</B><BR><BR><TABLE WIDTH=100%><TR><TD WIDTH=25%><B>Date</B></TD>"
                       "<TD><B>From</B></TD><TD><B>To</B></TD><TD><B>Size</B></TD></TR><TR><TD>Mon, 1 Jan 2024 10:00:00 "
                       "+0000</TD><TD><A HREF=\"mail?file=/relay/00001.msg\">Eve (eve@z.test)</A></TD>"
                       "<TD>far@away.test</TD>"));

  // An unknown account and a missing folder list nothing.
  for (const char* name : {"nobody@example.org", "../bob@example.org"}) {
    const std::string none = InboundList(site.Context(), name);
    EXPECT_TRUE(none.ends_with("<TD WIDTH=10%><B>Size</B></TD></TR></TABLE></BODY></HTML>")) << name;
  }
}

// Links percent-encode the characters that decoding would change, "+" as %2B and " & " as
// %20%26%20, while link text is HTML-escaped. The encoded link must then lead back to the message.
TEST(AdminPagesTest, AccountLinksCarryAddressesThatSurviveDecoding) {
  TAdminSite site({TClientRec{"bob+list@example.org", "", 0, "bob & co", ""}});
  site.Folder.Write("bob+list@example.org/inbound/00001.msg", MessageFile("a@x.test", "bob+list@example.org", "hi"));
  EXPECT_TRUE(Contains(MailboxesPage(site.Context()), "mailin?account=bob%2Blist@example.org\">1 ("));
  EXPECT_TRUE(Contains(AccountsPage(site.Context()),
                       "<A HREF=\"editaccount?account=bob%20%26%20co\">bob &amp; co</A>"));
  const std::string list = site.Get("/mailin?account=bob%2Blist@example.org").Body;
  EXPECT_TRUE(Contains(list, "mail?file=bob%2Blist@example.org/inbound/00001.msg"));
  EXPECT_FALSE(site.Get("/mail?file=bob%2Blist@example.org/inbound/00001.msg").Body.empty());
}

TEST(AdminPagesTest, MessageViewAndItsForm) {
  TAdminSite site({kBob});
  site.Folder.Write("bob@example.org/inbound/00001.msg",
                    "From: Ann Other <ann@x.test>\r\nTo: bob@example.org\r\nSubject: hi\r\n\r\nHello\r\nWorld\r\n.\r\n");
  site.Folder.Write("bob@example.org/inbound/00002.msg",
                    "From: noat\r\nContent-Type: text/html\r\n\r\n<p>x</p>\r\n.\r\n");
  // The headers are shown with angle brackets as parentheses. The body keeps its CRLFs but loses
  // the final "." line. The form's hidden email and domain come from the From address and the part
  // after its "@".
  const std::string view = MessageView(site.Context(), "bob@example.org/inbound/00001.msg");
  EXPECT_TRUE(view.starts_with(kPlainFrame + kMenu + "<TABLE WIDTH=100%><TR><TD WIDTH=30%><B>File:</B></TD>"
                               "<TD WIDTH=70%>bob@example.org/inbound/00001.msg</TD></TR>"
                               "<TR><TD>&nbsp</TD></TR><TR><TD><B>Headers:</B></TD>"
                               "<TD>From: Ann Other (ann@x.test)</TD></TR><TR><TD></TD><TD>To: bob@example.org</TD></TR>"));
  EXPECT_TRUE(Contains(view, "<TR><TD>&nbsp</TD></TR><TR><TD><B>Body</B></TD></TR>"
                             "<TR><TD></TD><TD>Hello\r\nWorld\r\n</TD></TR></TABLE><FORM METHOD=\"POST\">"));
  EXPECT_TRUE(view.ends_with(
      "<INPUT TYPE=\"HIDDEN\" NAME=\"filename\" VALUE=\"bob@example.org/inbound/00001.msg\">"
      "<INPUT TYPE=\"HIDDEN\" NAME=\"email\" VALUE=\"ann@x.test\">"
      "<INPUT TYPE=\"HIDDEN\" NAME=\"domain\" VALUE=\"x.test\">"
      "<INPUT TYPE=\"HIDDEN\" NAME=\"page\" VALUE=\"bob@example.org/inbound/\">"
      "<BUTTON TYPE=\"SUBMIT\">Submit</BUTTON></FORM></BODY></HTML>"));

  const std::string html = MessageView(site.Context(), "bob@example.org/inbound/00002.msg");
  // An HTML content type gets no Body section. A From with no "@" gives the same text for email
  // and domain.
  EXPECT_FALSE(Contains(html, "<B>Body</B>"));
  EXPECT_TRUE(Contains(html, "NAME=\"email\" VALUE=\"noat\"><INPUT TYPE=\"HIDDEN\" NAME=\"domain\" VALUE=\"noat\">"));
  // A missing file gives an empty string, not a page.
  EXPECT_EQ(MessageView(site.Context(), "bob@example.org/inbound/00003.msg"), "");
}

// Each MIME part is listed, numbered from 1, with its type, transfer encoding and boundary. Text
// parts are escaped and quoted; the preamble and the whole-body section are not shown.
TEST(AdminPagesTest, MessageViewShowsMimeParts) {
  TAdminSite site({kBob});
  site.Folder.Write("bob@example.org/inbound/00001.msg",
                    "From: a@x.test\r\nSubject: parts\r\nMIME-Version: 1.0\r\n"
                    "Content-Type: multipart/mixed; boundary=\"XYZ\"\r\n\r\n"
                    "preamble\r\n--XYZ\r\nContent-Type: text/plain\r\n\r\nHello <you>\r\nBye\r\n"
                    "--XYZ\r\nContent-Type: application/octet-stream; name=\"a<b>.bin\"\r\n"
                    "Content-Transfer-Encoding: base64\r\n\r\nAAEC\r\n--XYZ--\r\n.\r\n");
  const std::string view = MessageView(site.Context(), "bob@example.org/inbound/00001.msg");
  EXPECT_FALSE(Contains(view, "<B>Body</B>"));
  EXPECT_TRUE(Contains(view, "<TR><TD>&nbsp</TD></TR><TR><TD><B>Part:</B></TD><TD>1</TD></TR>"
                             "<TR><TD><B>Content Type:</B></TD><TD>text/plain</TD></TR>"
                             "<TR><TD><B>Content Transfer:</B></TD><TD></TD></TR>"
                             "<TR><TD><B>Boundary:</B></TD><TD>XYZ</TD></TR>"
                             "<TR><TD><B>Text:</B></TD><TD><Q>Hello &lt;you&gt;\r\nBye</Q></TD></TR>"));
  // Parameter quotes become &quot; and angle brackets become parentheses, as in the headers.
  EXPECT_TRUE(Contains(view, "<TR><TD><B>Part:</B></TD><TD>2</TD></TR>"
                             "<TR><TD><B>Content Type:</B></TD><TD>application/octet-stream; name=&quot;a(b).bin&quot;"
                             "</TD></TR><TR><TD><B>Content Transfer:</B></TD><TD>base64</TD></TR>"));
}

TEST(AdminPagesTest, OptionsAndAccountPages) {
  TAdminSite site;
  SetSwitches(site, false);
  TSettingsValues values = site.Settings.Values();
  values.pop = values.smtp = true;
  values.webroot = "/srv/\"site\"";
  site.Settings.SetValues(values);
  const std::string options = OptionsPage(site.Context());
  // The deliver switch's box is named "delivery" on this page.
  EXPECT_TRUE(Contains(options, "<INPUT TYPE=\"CHECKBOX\" NAME=\"delivery\"> Deliver Mail"));
  EXPECT_TRUE(Contains(options, "<INPUT TYPE=\"CHECKBOX\" NAME=\"pop\" CHECKED=\"CHECKED\" > Pop Server"));
  EXPECT_TRUE(Contains(options, "<INPUT TYPE=\"CHECKBOX\" NAME=\"smtp\" CHECKED=\"CHECKED\" > Smtp Server"));
  // Only the two switches turned on are ticked.
  EXPECT_EQ(CountOccurrences(options, "CHECKED=\"CHECKED\""), 2);
  // The default web port is 80; the quotes in webroot are escaped inside the attribute.
  EXPECT_TRUE(Contains(options, "NAME=\"webport\" VALUE=\"80\" SIZE=\"5\">&nbsp&nbsp&nbsp&nbsp Root Path "
                                "<INPUT TYPE=\"TEXT\" NAME=\"webroot\" VALUE=\"/srv/&quot;site&quot;\" SIZE=\"45\">"));

  // With no clients, the accounts table holds only the New Account link.
  EXPECT_EQ(AccountsPage(site.Context()),
            kPlainFrame + kMenu + "<B>Accounts</B><BR><BR><TABLE WIDTH=100%><TR><TD WIDTH=20%><B>Client</B></TD>"
            "<TD WIDTH=40%><B>Address</B></TD><TD WIDTH=40%><B>Pop Host</B></TD></TR><TR><TD>&nbsp</TD><TD>"
            "<TR><TD><A HREF=\"newaccount\">New Account</A></TD></TR></TABLE></BODY></HTML>");

  site.Settings.SetClients({kBob});
  // The lookup ignores case: the title shows the stored "bob", while the account field and the
  // delete link keep the requested "BOB".
  const std::string edit = EditAccountPage(site.Context(), "BOB");
  EXPECT_TRUE(Contains(edit, kMenu + "<B>bob</B><BR><BR><FORM METHOD=\"POST\"><TABLE>"
                             "<P><TR><TD>Current Name</TD><TD><INPUT TYPE=\"TEXT\" NAME=\"account\" VALUE=\"BOB\" "
                             "SIZE=\"25\"></TD></TR></P>"));
  EXPECT_TRUE(Contains(edit, "NAME=\"popport\" VALUE=\"110\""));
  EXPECT_TRUE(edit.ends_with("<A HREF=\"deleteaccount?account=BOB\">Delete Account</A></BODY></HTML>"));

  // An unknown name still gives the form, with empty fields, port 0 and a delete link for that
  // name.
  const std::string nobody = EditAccountPage(site.Context(), "nobody");
  EXPECT_TRUE(Contains(nobody, kMenu + "<B></B><BR><BR>"));
  EXPECT_TRUE(Contains(nobody, "NAME=\"username\" VALUE=\"\""));
  EXPECT_TRUE(Contains(nobody, "NAME=\"popport\" VALUE=\"0\""));
  EXPECT_TRUE(Contains(nobody, "deleteaccount?account=nobody"));
  // The new-account form has no current-name field, which is why the newaccount post sends none.
  EXPECT_FALSE(Contains(NewAccountPage(site.Context()), "NAME=\"account\""));
}

TEST(AdminPagesTest, LogPages) {
  TAdminSite site;
  site.Folder.Write("logs/local.log", "one\r\ntwo <b>\r\nthree\r\n");
  // Each CRLF line becomes a "<BR>"-ended line and is HTML-escaped.
  EXPECT_EQ(LogPage(site.Context(), "local"),
            kRefreshFrame + kMenu + "<B>Local Mail Delivery Log</B><BR>one<BR>two &lt;b&gt;<BR>three<BR></BODY></HTML>");
  // The log name must match in lower case; any other name gives an empty page, through dispatch
  // too.
  EXPECT_EQ(LogPage(site.Context(), "LOCAL"), "");
  EXPECT_EQ(LogPage(site.Context(), "other"), "");
  EXPECT_EQ(site.Get("/log?log=LOCAL").Body, "");

  site.Logs.LogLine(TLogName::Smtp, "unflushed");
  const std::string smtp = LogPage(site.Context(), "smtp");
  // Only the first ten characters of the timestamp are compared, so the check does not depend on
  // the time of day when the line was logged.
  EXPECT_TRUE(Contains(smtp, "<B>Smtp Server Log</B><BR>" + site.Logs.LogTimestamp().substr(0, 10)));
  EXPECT_TRUE(smtp.ends_with(" : unflushed<BR></BODY></HTML>"));

  const char* titles[][2] = {{"delivery", "External Mail Delivery Log"}, {"retrieval", "Fetch Mail Log"},
                             {"pop", "Pop Server Log"}, {"web", "Web Server Log"}};
  for (auto& title : titles) EXPECT_EQ(LogTitle(title[0]), title[1]);
}

}  // namespace
}  // namespace mailwick
