// The admin site's dispatch and actions, request bytes in, page and status
// out, over a temporary program folder.
#include <gtest/gtest.h>

#include "admin_site_fixture.h"
#include "platform/reverse_lookup.h"
#include "web/admin_option_pages.h"
#include "web/admin_status_pages.h"
#include "web/html_escape.h"

namespace mailwick {
namespace {

using testing::MessageFile;
using testing::TAdminSite;
using testing::TPosted;

// Client records in the order address, POP host, POP port, username, password, the same order the
// stored "clientN=" line in mailwick.ini uses; kAnn has no POP host and port 0.
const TClientRec kBob{"bob@example.org", "pop.example.net", 110, "bob", "secret"};
const TClientRec kAnn{"ann@example.org", "", 0, "ann", "pw"};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Path matching ignores case, so "/MAILBOXES" and "/Mailboxes" give the same page. Anything else
// that no handler takes gets status 200 and the preset text naming the method and path. That holds
// for a trailing slash, an unknown path, a HEAD request or a deleteaccount for an unknown account.
TEST(AdminDispatchTest, DocumentsMethodsAndThePresetText) {
  TAdminSite site({kBob});
  const std::string mailboxes = site.Get("/MAILBOXES").Body;
  EXPECT_TRUE(Contains(mailboxes, "<B>Mailboxes</B>"));
  EXPECT_EQ(site.Get("/Mailboxes").Body, mailboxes);

  struct Case {
    std::string request;
    std::string body;
  } presets[] = {
      {"GET /mailboxes/ HTTP/1.1\r\n\r\n", "Unrecognised command: GET /mailboxes/"},
      {"HEAD / HTTP/1.1\r\n\r\n", "Unrecognised command: HEAD /"},
      {"GET /nothing HTTP/1.1\r\n\r\n", "Unrecognised command: GET /nothing"},
      {"POST /Nothing HTTP/1.1\r\nContent-Length: 3\r\n\r\na=b", "Unrecognised command: POST /Nothing"},
      {"GET /deleteaccount?account=Nobody HTTP/1.1\r\n\r\n", "Unrecognised command: GET /deleteaccount"},
  };
  // The query is cut off the path in the preset text, so "/deleteaccount?account=Nobody" is
  // reported as "GET /deleteaccount".
  for (const Case& c : presets) {
    testing::TAdminResponse response = site.Send(c.request);
    EXPECT_EQ(response.Status, 200) << c.request;
    EXPECT_EQ(response.Body, c.body) << c.request;
  }
  // None of the unrecognised requests, the deleteaccount one included, touches the client list or
  // writes mailwick.ini.
  EXPECT_EQ(site.Settings.Clients(), std::vector<TClientRec>{kBob});
  EXPECT_FALSE(site.Folder.Exists("mailwick.ini"));

  // Emptied first so that only the postings of the next two requests are counted.
  site.TakePosted();
  EXPECT_EQ(site.Get("/").Server, "");
  // Only the POST to /tools is expected to carry the Server header; the GET of "/" has none.
  EXPECT_EQ(site.Post("/tools", "nothing=1").Server, "Mailwick/1.0");
  // Two requests give four postings. Only the first pair is checked: tray state 2, then tray state
  // 0.
  const std::vector<TPosted> session = {{WM_TRAYSTATE, 2}, {WM_TRAYSTATE, 0}};
  std::vector<TPosted> posted = site.TakePosted();
  ASSERT_EQ(posted.size(), 4u);
  EXPECT_EQ(std::vector<TPosted>(posted.begin(), posted.begin() + 2), session);
}

// The options form sets every switch it owns from its own fields, so a switch whose box is absent
// is turned off. sendrelayabuse is not one of those switches.
TEST(AdminDispatchTest, SaveOptionsSwitchesByTickedBoxesOnly) {
  TAdminSite site;
  TSettingsValues before = site.Settings.Values();
  // Switch everything on first, so that the post can be seen turning the switches off.
  before.pop = before.smtp = before.web = before.deliver = true;
  before.sendrelayabuse = true;
  site.Settings.SetValues(before);

  // No checkbox field at all; "%2F" must decode to "/" in webroot.
  testing::TAdminResponse response =
      site.Post("/options", "webport=8080&webroot=%2Fsrv%2Fsite&deliveryinterval=60&statusrefresh=5"
                            "&domain=example.org&dnshost=127.0.0.53&days=7");
  ASSERT_EQ(response.Status, 200);
  TSettingsValues after = site.Settings.Values();
  // All seven switches go off because their boxes are absent, while sendrelayabuse keeps its true
  // value.
  EXPECT_FALSE(after.deliver || after.retrieve || after.pop || after.smtp || after.relay || after.web || after.debug);
  EXPECT_TRUE(after.sendrelayabuse);
  EXPECT_EQ(after.webport, 8080);
  EXPECT_EQ(after.webroot, "/srv/site");
  EXPECT_EQ(after.delivertimer, 60);
  EXPECT_EQ(after.statusrefresh, 5);
  EXPECT_EQ(after.domain, "example.org");
  EXPECT_EQ(after.dnshost, "127.0.0.53");
  EXPECT_EQ(after.daystokeeplogs, 7);
  // The reply is the options page built from the new values, so no box is shown ticked.
  EXPECT_FALSE(Contains(response.Body, "CHECKED"));
  // Saving writes mailwick.ini at once, with switches as 0/1 and numbers as text.
  EXPECT_TRUE(Contains(site.Folder.Read("mailwick.ini"), "pop=0"));
  EXPECT_TRUE(Contains(site.Folder.Read("mailwick.ini"), "webport=8080"));

  // Only exactly "on" ticks a box; numbers that are no numbers keep the old value.
  site.Post("/options", "pop=on&smtp=ON&relay=1&debug=on&webport=abc&deliveryinterval=x&days=");
  after = site.Settings.Values();
  // "pop=on" ticks, but "smtp=ON" and "relay=1" do not: the value must match "on" with its case.
  EXPECT_TRUE(after.pop);
  EXPECT_FALSE(after.smtp);
  EXPECT_FALSE(after.relay);
  EXPECT_TRUE(after.debug);
  // "abc", "x" and an empty days value fail to parse, so the values saved before stay at 8080, 60
  // and 7.
  EXPECT_EQ(after.webport, 8080);
  EXPECT_EQ(after.delivertimer, 60);
  EXPECT_EQ(after.daystokeeplogs, 7);
}

// A port outside 0..65535 fails the whole post with 500 "Range check error". The web and relay
// boxes and webroot sent alongside are then not applied either, and no ini file is written.
TEST(AdminDispatchTest, PortOutOfRangeFailsAndChangesNothing) {
  TAdminSite site;
  const TSettingsValues before = site.Settings.Values();
  for (const char* port : {"70000", "-1", "65536"}) {
    testing::TAdminResponse response = site.Post("/options", std::string("web=on&relay=on&webroot=x&webport=") + port);
    EXPECT_EQ(response.Status, 500) << port;
    EXPECT_EQ(response.Body, "Range check error") << port;
  }
  EXPECT_EQ(site.Settings.Values(), before);
  EXPECT_FALSE(site.Folder.Exists("mailwick.ini"));
  // 65535 is the top of the range and is accepted.
  EXPECT_EQ(site.Post("/options", "webport=65535").Status, 200);
  EXPECT_EQ(site.Settings.Values().webport, 65535);
}

// The account named in the query is found by username ignoring case; the posted fields replace the
// whole record.
TEST(AdminDispatchTest, EditNewAndDeleteAccounts) {
  TAdminSite site({kAnn, kBob});

  // The form posts back to editaccount?account=bob; the query rides on popport.
  testing::TAdminResponse edited =
      site.Post("/editaccount?account=bob",
                "account=BOB&username=robert&address=robert%40example.org&password=new&pophost=h&popport=995");
  ASSERT_EQ(edited.Status, 200);
  // Index 1 because kAnn is first. The ini key counts from zero, so this record is "client1".
  EXPECT_EQ(site.Settings.Clients()[1], (TClientRec{"robert@example.org", "h", 995, "robert", "new"}));
  // After an edit the page shown is the edit page of the new username, not of the name in the
  // query.
  EXPECT_EQ(edited.Body, EditAccountPage(site.Context(), "robert"));
  EXPECT_TRUE(Contains(site.Folder.Read("mailwick.ini"), "client1=robert@example.org;h;995;robert;new"));

  // An unknown account in the query leaves the settings alone and answers with a fixed error text.
  EXPECT_EQ(site.Post("/editaccount?account=nobody", "account=nobody&username=x&popport=1").Body,
            "Error accessing account information.");

  // A new account is appended. An empty password and host stay empty, and "abc" as port becomes 0.
  testing::TAdminResponse created = site.Post(
      "/newaccount", "username=carl&address=carl%40example.org&password=&pophost=&popport=abc");
  EXPECT_EQ(site.Settings.Clients().back(), (TClientRec{"carl@example.org", "", 0, "carl", ""}));
  EXPECT_EQ(created.Body, EditAccountPage(site.Context(), "carl"));

  // Delete also matches the username ignoring case, and the reply is the accounts page. The
  // remaining records keep their order.
  testing::TAdminResponse deleted = site.Get("/deleteaccount?account=ROBERT");
  EXPECT_EQ(deleted.Body, AccountsPage(site.Context()));
  std::vector<TClientRec> left = site.Settings.Clients();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].username, "ann");
  EXPECT_EQ(left[1].username, "carl");
}

// Posting the unchanged form must store exactly the old record, so port 110 survives the query
// joined onto the last field.
TEST(AdminDispatchTest, EditFormCutsTheJoinedQueryOffItsLastField) {
  TAdminSite site({kBob});
  site.Post("/editaccount?account=bob",
            "account=bob&username=bob&address=bob%40example.org&password=secret&pophost=pop.example.net&popport=110");
  TClientRec stored = site.Settings.Clients()[0];
  EXPECT_EQ(stored.popport, 110);
  EXPECT_EQ(stored, kBob);
}

// Several ticked boxes trigger only the first action in form order: blacklist_email before
// blacklist_domain, delete_email before blacklist_domain.
TEST(AdminDispatchTest, MessageActionsTakeTheFirstTickedBox) {
  TAdminSite site({kBob});
  site.Folder.Write("bob@example.org/inbound/00001.msg", MessageFile("Eve <eve@spam.test>", "bob@example.org", "one"));
  site.Folder.Write("bob@example.org/inbound/00002.msg", MessageFile("amy@ok.test", "bob@example.org", "two"));
  // Hidden fields as the message view's form sends them. The page field names the list the message
  // came from.
  const std::string form = "&filename=bob%40example.org%2Finbound%2F00001.msg&email=eve%40spam.test&domain=spam.test"
                           "&page=bob%40example.org%2Finbound%2F";
  const std::string target = "/mail?file=bob%40example.org%2Finbound%2F00001.msg";

  // Both blacklist boxes: only the address is listed; its message is swept to spam.
  testing::TAdminResponse listed = site.Post(target, "blacklist_email=on&blacklist_domain=on" + form);
  // Only the address file gets the entry, and no domain list is created. The listed sender's
  // message is moved to spam, and the reply is the inbound list named by the page field.
  EXPECT_TRUE(Contains(site.Folder.Read("blacklist_email.txt"), "eve@spam.test"));
  EXPECT_FALSE(site.Folder.Exists("blacklist_domain.txt"));
  EXPECT_TRUE(site.Folder.Exists("spam/00001.msg"));
  EXPECT_EQ(listed.Body, InboundList(site.Context(), "bob@example.org"));

  // Delete and blacklist: only deletes, then the inbound is renumbered.
  site.Folder.Write("bob@example.org/inbound/00002.msg", MessageFile("zed@ok.test", "bob@example.org", "three"));
  ASSERT_TRUE(site.Folder.Exists("bob@example.org/inbound/00001.msg"));
  site.Post(target, "delete_email=on&blacklist_domain=on" + form);
  EXPECT_FALSE(site.Folder.Exists("blacklist_domain.txt"));
  EXPECT_TRUE(site.Folder.Exists("bob@example.org/inbound/00001.msg"));
  EXPECT_FALSE(site.Folder.Exists("bob@example.org/inbound/00002.msg"));
  EXPECT_TRUE(Contains(site.Folder.Read("bob@example.org/inbound/00001.msg"), "three"));
}

// The page field picks which list is rebuilt after an action: an outbound folder gives
// OutboundList, and "/relay/" gives RelayList.
TEST(AdminDispatchTest, PageAfterAnActionFollowsTheListTheMessageCameFrom) {
  TAdminSite site({kBob});
  site.Folder.Write("bob@example.org/outbound/00001.msg", MessageFile("bob@example.org", "x@y.test", "out"));
  site.Folder.Write("relay/00001.msg", MessageFile("a@b.test", "c@d.test", "relayed"));

  testing::TAdminResponse outbound = site.Post(
      "/mail?file=bob%40example.org%2Foutbound%2F00001.msg",
      "delete_email=on&filename=bob%40example.org%2Foutbound%2F00001.msg&email=bob%40example.org&domain=example.org"
      "&page=bob%40example.org%2Foutbound%2F");
  EXPECT_FALSE(site.Folder.Exists("bob@example.org/outbound/00001.msg"));
  EXPECT_EQ(outbound.Body, OutboundList(site.Context(), "bob@example.org"));
  EXPECT_TRUE(Contains(outbound.Body, "<B>Outbound</B>"));

  // Relay files are named with a leading slash, in the file query and in the filename field.
  testing::TAdminResponse relay =
      site.Post("/mail?file=%2Frelay%2F00001.msg",
                "delete_email=on&filename=%2Frelay%2F00001.msg&email=a%40b.test&domain=b.test&page=%2Frelay%2F");
  EXPECT_FALSE(site.Folder.Exists("relay/00001.msg"));
  EXPECT_EQ(relay.Body, RelayList(site.Context()));

  // A /mail post with no file in the query and no known action falls through to the preset text.
  EXPECT_EQ(site.Post("/mail", "page=elsewhere").Body, "Unrecognised command: POST /mail");
}

// Deliver Now fires only when the first field is named "deliver" in any case. Its value must be
// "now" in any case, or the button label with "+" decoded to a space. The reply is always the
// status page.
TEST(AdminDispatchTest, DeliverNowTakesTheButtonsValueAndItsLabel) {
  TAdminSite site;
  struct Case {
    std::string body;
    bool delivers;
  } cases[] = {
      {"deliver=now", true},
      {"DELIVER=Now", true},
      {"deliver=Deliver+Now", true},
      {"deliver=later", false},
      {"x=1&deliver=now", false},
  };
  for (const Case& c : cases) {
    site.TakePosted();
    testing::TAdminResponse response = site.Post("/", c.body);
    EXPECT_EQ(response.Body, StatusPage(site.Context())) << c.body;
    std::vector<TPosted> posted = site.TakePosted();
    // The deliver request is seen as a WM_DELIVERNOW posting with argument 0.
    bool delivered = std::find(posted.begin(), posted.end(), TPosted{WM_DELIVERNOW, 0}) != posted.end();
    EXPECT_EQ(delivered, c.delivers) << c.body;
  }
  // An empty POST body has no first field, and the failed lookup becomes status 500 with the list
  // index text.
  for (const char* target : {"/", "/tools"}) {
    testing::TAdminResponse empty = site.Post(target, "");
    EXPECT_EQ(empty.Status, 500) << target;
    EXPECT_EQ(empty.Body, "List index out of bounds (0)") << target;
  }
}

// The first field's name, matched ignoring case, chooses the tool; its value is what gets looked
// up.
TEST(AdminDispatchTest, ToolsPickedByTheFirstField) {
  TAdminSite site;
  // For an address, the reverse lookup result is shown HTML-escaped.
  EXPECT_EQ(site.Post("/tools", "reversednstext=127.0.0.1").Body, HTMLEscape(ReverseLookup("127.0.0.1")));
  // For text that is not an address, the page is expected to equal the raw lookup result, and that
  // result starts with "Error: ".
  EXPECT_EQ(site.Post("/tools", "ReverseDnsText=not-an-address").Body, ReverseLookup("not-an-address"));
  EXPECT_TRUE(site.Post("/tools", "reversednstext=not-an-address").Body.starts_with("Error: "));
  // No DNS host set: the resolver's own failure text is the page.
  testing::TAdminResponse dns = site.Post("/tools", "dnstext=example.org");
  EXPECT_EQ(dns.Status, 200);
  EXPECT_FALSE(dns.Body.empty());
  EXPECT_FALSE(Contains(dns.Body, "Domain Name: "));
  // "other" is the first field and names no tool, so the whoistext after it is never looked at.
  EXPECT_EQ(site.Post("/tools", "other=1&whoistext=x").Body, "Unrecognised command: POST /tools");
}

TEST(AdminDispatchTest, ForeignHostsAndCrossSiteChangesAreForbidden) {
  TAdminSite site({kBob});
  struct Case {
    std::string method;
    std::string target;
    std::string headers;
    int32_t status;
  } cases[] = {
      {"GET", "/", "", 200},
      {"GET", "/", "Host: localhost:5689\r\n", 200},
      {"GET", "/", "Host: LOCALHOST:5689\r\n", 200},
      {"GET", "/", "Host: evil.test:5689\r\n", 403},
      {"GET", "/", "Host: 127.0.0.1\r\n", 403},
      {"GET", "http://evil.test:5689/", "", 403},
      {"GET", "/", "Host: 127.0.0.1:5689\r\nOrigin: http://evil.test\r\nSec-Fetch-Site: cross-site\r\n", 200},
      {"POST", "/tools", "Host: 127.0.0.1:5689\r\nOrigin: http://127.0.0.1:5689\r\n", 200},
      {"POST", "/tools", "Host: 127.0.0.1:5689\r\nOrigin: http://localhost:5689\r\n", 200},
      {"POST", "/tools", "Host: 127.0.0.1:5689\r\nOrigin: http://evil.test\r\n", 403},
      {"POST", "/tools", "Host: 127.0.0.1:5689\r\nOrigin: null\r\n", 403},
      {"POST", "/tools", "Host: 127.0.0.1:5689\r\nOrigin: http://127.0.0.1:80\r\n", 403},
      {"POST", "/tools", "Host: 127.0.0.1:5689\r\nReferer: http://127.0.0.1:5689/tools\r\n", 200},
      {"POST", "/tools", "Host: 127.0.0.1:5689\r\nReferer: http://127.0.0.1:5689.evil.test/\r\n", 403},
      {"POST", "/tools", "Host: 127.0.0.1:5689\r\nReferer: https://evil.test/x?http://127.0.0.1:5689/\r\n", 403},
      {"POST", "/tools", "Host: 127.0.0.1:5689\r\nSec-Fetch-Site: same-origin\r\n", 200},
      {"POST", "/tools", "Host: 127.0.0.1:5689\r\nSec-Fetch-Site: none\r\n", 200},
      {"POST", "/tools", "Host: 127.0.0.1:5689\r\nSec-Fetch-Site: same-site\r\n", 403},
      {"POST", "/tools", "Host: 127.0.0.1:5689\r\nSec-Fetch-Site: cross-site\r\n", 403},
      {"GET", "/deleteaccount?account=bob", "Host: 127.0.0.1:5689\r\nReferer: http://evil.test/\r\n", 403},
      {"GET", "/DeleteAccount?account=bob", "Host: 127.0.0.1:5689\r\nSec-Fetch-Site: cross-site\r\n", 403},
  };
  for (const Case& c : cases) {
    std::string request = c.method + " " + c.target + " HTTP/1.1\r\n" + c.headers;
    // Each POST carries a nine-byte form body, "nothing=1", so that an allowed request reaches
    // /tools and gets 200.
    request += c.method == "POST"
                   ? "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 9\r\n\r\nnothing=1"
                   : "\r\n";
    testing::TAdminResponse response = site.Send(request);
    EXPECT_EQ(response.Status, c.status) << request;
    if (c.status == 403) {
      EXPECT_EQ(response.Body, "Forbidden") << request;
    }
  }
  // The refused deleteaccount requests must have left kBob in place.
  EXPECT_EQ(site.Settings.Clients(), std::vector<TClientRec>{kBob});
}

// /mail shows only ".msg" files in the inbound or outbound folder of a known account (name matched
// ignoring case), in relay or in spam. Any path climbing out with "..", any other file or a
// missing file gives an empty body, still with status 200.
TEST(AdminDispatchTest, OnlyMessageFilesOfTheStoreAreShownOrDeleted) {
  TAdminSite site({kBob});
  site.Folder.Write("bob@example.org/inbound/00001.msg", MessageFile("a@b.test", "bob@example.org", "in"));
  site.Folder.Write("relay/00001.msg", MessageFile("a@b.test", "c@d.test", "relayed"));
  site.Folder.Write("spam/00001.msg", MessageFile("a@b.test", "bob@example.org", "spam"));
  site.Folder.Write("bob@example.org/inbound/notes.txt", MessageFile("a@b.test", "bob@example.org", "notes"));
  site.Folder.Write("other@example.org/inbound/00001.msg", MessageFile("a@b.test", "o@example.org", "other"));
  site.Folder.Write("secret.msg", MessageFile("a@b.test", "o@example.org", "secret"));

  struct Case {
    const char* file;
    bool shown;
  } cases[] = {
      {"bob@example.org/inbound/00001.msg", true},
      {"BOB@example.org/inbound/00001.msg", true},
      {"/relay/00001.msg", true},
      {"spam/00001.msg", true},
      {"bob@example.org/inbound/notes.txt", false},
      {"other@example.org/inbound/00001.msg", false},
      {"secret.msg", false},
      {"bob@example.org/inbound/../../secret.msg", false},
      {"bob@example.org/../secret.msg", false},
      {"/relay/../secret.msg", false},
      {"../../../../etc/passwd", false},
      {"/etc/passwd", false},
      {"bob@example.org/inbound/00009.msg", false},
  };
  for (const Case& c : cases) {
    testing::TAdminResponse response = site.Get("/mail?file=" + QueryValueEncode(c.file));
    EXPECT_EQ(response.Status, 200) << c.file;
    EXPECT_EQ(!response.Body.empty(), c.shown) << c.file;
  }

  // Delete posts naming a file outside the store, or mailwick.ini itself, must not remove it.
  for (const char* file : {"secret.msg", "bob@example.org/inbound/../../secret.msg", "mailwick.ini"}) {
    site.Post("/mail", std::string("delete_email=on&page=x&filename=") + QueryValueEncode(file));
  }
  EXPECT_TRUE(site.Folder.Exists("secret.msg"));
}

TEST(AdminDispatchTest, ValuesFromMailAreEscapedOnEveryPage) {
  TAdminSite site({kBob});
  site.Folder.Write("bob@example.org/inbound/00001.msg",
                    MessageFile("\"<b>Eve</b>\" <eve@x.test>", "bob@example.org", "<script>alert(1)</script> & 'more'",
                                "<img src=x onerror=alert(1)>"));
  const std::string list = site.Get("/mailin?account=bob%40example.org").Body;
  // Lists escape the subject with entities, apostrophes included. The quotes around the display
  // name are dropped, and the address goes in parentheses.
  EXPECT_TRUE(Contains(list, "<TD>&lt;script&gt;alert(1)&lt;/script&gt; &amp; &#39;more&#39;</TD>"));
  EXPECT_TRUE(Contains(list, "&lt;b&gt;Eve&lt;/b&gt; (eve@x.test)"));
  EXPECT_FALSE(Contains(list, "<script>"));

  const std::string view = site.Get("/mail?file=bob%40example.org%2Finbound%2F00001.msg").Body;
  // The message view turns angle brackets into parentheses, while & and ' are still escaped as
  // entities.
  EXPECT_TRUE(Contains(view, "(script)alert(1)(/script) &amp; &#39;more&#39;"));
  EXPECT_TRUE(Contains(view, "(img src=x onerror=alert(1))"));
  EXPECT_FALSE(Contains(view, "<script>"));
  EXPECT_FALSE(Contains(view, "<img"));
}

}  // namespace
}  // namespace mailwick
