// The acceptance policy driven by calls alone, as the SMTP server would make
// them: no sockets, a real store in a temporary program folder.
#include <gtest/gtest.h>

#include <regex>

#include "core/relay_abuse_notice.h"
#include "message/system_headers.h"
#include "net/tcp_connection.h"
#include "smtp/site_networks.h"
#include "smtp/smtp_acceptance_policy.h"
#include "store_test_folder.h"

namespace mailwick {
namespace {

// Outside every range that SiteNetworksTest accepts, so sessions from it count as remote.
// kLoopbackIP is inside them.
constexpr const char* kPublicIP = "203.0.113.9";
constexpr const char* kLoopbackIP = "127.0.0.1";

// Feeds raw wire text through an in-memory connection, so the message is parsed the way the server
// reads DATA. Both NoDecode and NoEncode are set here, and also where stored files are reloaded
// further down.
TMessage ParseMessage(const std::string& text) {
  TTCPConnection source(std::make_unique<TStringIOHandler>(text));
  TMessage message;
  message.NoDecode = message.NoEncode = true;
  message.ProcessMessage(source);
  return message;
}

// Each bare address goes into the envelope with an empty second field, in the order given.
// Duplicates are kept, so the policy itself must drop them.
TEMailAddressList Envelope(std::initializer_list<const char*> addresses) {
  TEMailAddressList list;
  for (const char* address : addresses) list.Add({address, ""});
  return list;
}

// Fills only PeerIP and From, the two session fields these tests vary. The default empty From
// stands for a session that has not yet sent MAIL.
TSMTPSession Session(const std::string& peerIP, const std::string& from = "") {
  TSMTPSession session;
  session.PeerIP = peerIP;
  session.From = from;
  return session;
}

// Drops everything up to and including the first " : ", so log lines compare by their event text
// alone. A line without that separator comes back whole.
std::string EventText(const std::string& line) {
  const size_t at = line.find(" : ");
  return at == std::string::npos ? line : line.substr(at + 3);
}

// Real settings, logs, blacklists and store live in a temporary folder. The policy's hooks only
// count delivery cycles and answer reverse lookups from LookupResult, so nothing reaches the
// network.
class SmtpPolicyTest : public ::testing::Test {
 protected:
  SmtpPolicyTest() {
    // Keeps only WM_TRAYSTATE notifications, recording their wParam in order so tests can check
    // busy and idle transitions.
    Link.Attach([this](uint32_t message, uintptr_t wParam, intptr_t) {
      if (message == WM_TRAYSTATE) TrayStates.push_back(static_cast<int>(wParam));
    });
    // The three accounts get inbound and outbound folders, and the relay folder is made, so that
    // every write the tests expect to succeed has somewhere to go.
    TSettingsValues values;
    values.domain = "example.org";
    Settings.SetValues(values);
    std::vector<TClientRec> clients = {{"alice@example.org", "", 0, "alice", "pw"},
                                       {"carol@example.org", "", 0, "carol", "pw"},
                                       {"postmaster@example.org", "", 0, "postmaster", "pw"}};
    for (const TClientRec& client : clients) {
      CreateFolders(Store.InboundFolder(client.address));
      CreateFolders(Store.OutboundFolder(client.address));
    }
    CreateFolders(Store.RelayFolder());
    Settings.SetClients(clients);
  }

  // Reads the current values first, so the domain and clients set in the constructor survive. For
  // example, SetValues(false, false, true) turns on debug alone.
  void SetValues(bool relay, bool sendRelayAbuse = false, bool debug = false) {
    TSettingsValues values = Settings.Values();
    values.relay = relay;
    values.sendrelayabuse = sendRelayAbuse;
    values.debug = debug;
    Settings.SetValues(values);
  }

  // Returns the SMTP log buffer with each line cut down by EventText.
  std::vector<std::string> SmtpLog() const {
    std::vector<std::string> lines;
    for (const std::string& line : Logs.LogBufferLines(TLogName::Smtp)) lines.push_back(EventText(line));
    return lines;
  }
  // Returns the entry names in ListFolder's order. Stored messages show up as numbered names such
  // as 00001.msg.
  std::vector<std::string> Files(const std::string& folder) const {
    std::vector<std::string> names;
    for (const TFolderEntry& entry : ListFolder(folder)) names.push_back(entry.Name);
    return names;
  }

  struct TRcptResult {
    bool Accept = false;
    std::string CustomError;
  };
  // Accept starts false, so a handler that never writes it reads as a refusal. The toForward
  // output is discarded.
  TRcptResult Rcpt(TSMTPSession& session, const std::string& recipient) {
    TRcptResult result;
    bool toForward = false;
    Policy.SMTPServer1CommandRCPT(session, recipient, result.Accept, toForward, result.CustomError);
    return result;
  }
  // An empty return means the message was taken. Any other text is the refusal the server would
  // send.
  std::string Receive(TSMTPSession& session, TMessage& message, const TEMailAddressList& envelope) {
    std::string customError;
    Policy.SMTPServer1ReceiveMessageParsed(session, message, envelope, customError);
    return customError;
  }

  // Members are built in declaration order, and each one below takes members declared above it.
  // Policy is built last and destroyed first.
  TTestFolder Folder;
  TMainWindowLink Link;
  std::vector<int> TrayStates;
  TSettings Settings{Folder.Path(), Folder.Path() + "mailwick.ini", Link};
  TLogs Logs{Folder.Path(), Settings, Link};
  TBlacklists Blacklists{Folder.Path()};
  TMailStore Store{Folder.Path(), Settings, Logs, Blacklists};
  // Incremented once per DeliverMail hook call, i.e. once per delivery cycle the policy starts.
  int Deliveries = 0;
  // Returned for every reverse lookup. Tests replace it, for example with "Error: -2", to steer
  // the abuse notice.
  std::string LookupResult = "mail.remote.net";
  TSMTPAcceptancePolicy Policy{Settings, Logs, Blacklists, Store, Link,
                               TSMTPPolicyHooks{.DeliverMail = [this] { ++Deliveries; },
                                                .ReverseLookup = [this](const std::string&) { return LookupResult; }}};
};

TEST_F(SmtpPolicyTest, BlacklistedClientSenderAndDomainAreRefused) {
  // The lists are written after the fixture is built. The refusals below rely on the policy seeing
  // these files at check time.
  Folder.Write("blacklist_ip.txt", "198.51.100.7\r\n");
  Folder.Write("blacklist_email.txt", "spammer@bad.net\r\n");
  Folder.Write("blacklist_domain.txt", "worse.net\r\n");

  TSMTPSession denied = Session("198.51.100.7");
  std::string refusal;
  Policy.SMTPServer1Connect(denied, refusal);
  EXPECT_EQ(refusal, "Access denied");
  Policy.SMTPServer1Disconnect(denied);  // a refused client too ends with a delivery cycle
  EXPECT_EQ(Deliveries, 1);

  TSMTPSession session = Session(kPublicIP);
  refusal.clear();
  Policy.SMTPServer1Connect(session, refusal);
  EXPECT_EQ(refusal, "");

  struct TCase {
    std::string Sender;
    bool Accept;
  };
  for (const TCase& test : {TCase{"Spammer@Bad.net", false}, TCase{"anyone@worse.net", false},
                            TCase{"bob@remote.net", true}}) {
    bool accept = !test.Accept;
    Policy.SMTPServer1CommandMAIL(session, test.Sender, accept);
    EXPECT_EQ(accept, test.Accept) << test.Sender;
  }
  EXPECT_EQ(session.From, "bob@remote.net");
  // Each refusal logs one line; sender and domain refusals also carry the peer IP. The accepted
  // MAIL adds nothing while debug is off.
  EXPECT_EQ(SmtpLog(), (std::vector<std::string>{
                           "Connection Rejected: IP is blacklisted (198.51.100.7)",
                           "Connection Rejected: Sender is blacklisted (Spammer@Bad.net)(203.0.113.9)",
                           "Connection Rejected: Domain is blacklisted (anyone@worse.net)(203.0.113.9)"}));
  // Each MAIL shows a client being served, then idle again.
  EXPECT_EQ(TrayStates, (std::vector<int>{2, 0, 2, 0, 2, 0}));
}

TEST_F(SmtpPolicyTest, DebugLogsTheSenderOfEveryTransaction) {
  // Turns on only debug.
  SetValues(false, false, true);
  TSMTPSession session = Session(kPublicIP);
  bool accept = false;
  Policy.SMTPServer1CommandMAIL(session, "bob@remote.net", accept);
  const std::vector<std::string> log = Logs.LogBufferLines(TLogName::Smtp);
  // A blank line comes first, then the event, so a debug MAIL adds exactly two lines.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "");
  EXPECT_EQ(EventText(log[1]), "Connection from bob@remote.net (203.0.113.9)");
}

TEST_F(SmtpPolicyTest, RecipientRulesInOrder) {
  struct TCase {
    const char* PeerIP;
    const char* Sender;
    const char* Recipient;
    bool Relay;
    bool Accept;
    const char* CustomError;
    const char* LogLine;
  };
  const TCase cases[] = {
      // A local account may send anywhere from the site's own networks...
      {kLoopbackIP, "alice@example.org", "x@foreign.net", false, true, "",
       "Message from alice@example.org to x@foreign.net accepted"},
      {"192.168.1.5", "ALICE@example.org", "x@foreign.net", false, true, "",
       "Message from alice@example.org to x@foreign.net accepted"},
      {"10.1.2.3", "alice@example.org", "carol@example.org", false, true, "",
       "Message from alice@example.org to carol@example.org accepted"},
      // ...but from outside, a forged local sender is just a remote one.
      {kPublicIP, "alice@example.org", "x@foreign.net", false, false, "Relay request denied (x@foreign.net)",
       "Relay request denied (From: alice@example.org, To: x@foreign.net)"},
      {kPublicIP, "alice@example.org", "carol@example.org", false, true, "",
       "Message from alice@example.org to carol@example.org accepted"},
      {kPublicIP, "bob@remote.net", "Carol@example.org", false, true, "",
       "Message from bob@remote.net to Carol@example.org accepted"},
      // Unknown local addresses are refused for every sender, in any case.
      {kPublicIP, "bob@remote.net", "nobody@example.org", false, false,
       "Account nobody@example.org not known at this domain", "Unknown account nobody@example.org rejected"},
      {kLoopbackIP, "alice@example.org", "nobody@example.org", false, false,
       "Account nobody@example.org not known at this domain", "Unknown account nobody@example.org rejected"},
      {kLoopbackIP, "alice@example.org", "nobody@EXAMPLE.org", true, false,
       "Account nobody@EXAMPLE.org not known at this domain", "Unknown account nobody@EXAMPLE.org rejected"},
      {kPublicIP, "bob@remote.net", "x@foreign.net", true, true, "",
       "Relay from bob@remote.net(203.0.113.9) to x@foreign.net accepted"},
      {kPublicIP, "bob@remote.net", "x@foreign.net", false, false, "Relay request denied (x@foreign.net)",
       "Relay request denied (From: bob@remote.net, To: x@foreign.net)"},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(std::string(test.PeerIP) + " " + test.Sender + " -> " + test.Recipient);
    // Set per case so that the relay flag of the previous case never leaks into the next.
    SetValues(test.Relay);
    // Snapshot of the log size, so each RCPT can be shown to add exactly one line.
    const size_t logged = SmtpLog().size();
    TSMTPSession session = Session(test.PeerIP, test.Sender);
    const TRcptResult result = Rcpt(session, test.Recipient);
    EXPECT_EQ(result.Accept, test.Accept);
    EXPECT_EQ(result.CustomError, test.CustomError);
    const std::vector<std::string> log = SmtpLog();
    ASSERT_EQ(log.size(), logged + 1);
    EXPECT_EQ(log.back(), test.LogLine);
  }
  // sendrelayabuse stayed off throughout, so the two refused relays left the postmaster's outbound
  // folder empty.
  EXPECT_TRUE(Files(Store.OutboundFolder("postmaster@example.org")).empty());  // sendrelayabuse off
}

TEST(SiteNetworksTest, OnlyTheSitesOwnNetworks) {
  for (const char* ip : {"127.0.0.1", "127.9.9.9", "10.0.0.1", "172.16.0.1", "172.31.255.255", "192.168.0.1",
                         "169.254.1.1", "::1", "fe80::1", "fd00::5", "fc12::1", "::ffff:192.168.1.1"})
    EXPECT_TRUE(IsSiteNetworkAddress(ip)) << ip;
  for (const char* ip : {"203.0.113.9", "172.32.0.1", "172.15.255.255", "192.169.0.1", "8.8.8.8", "2001:db8::1",
                         "::ffff:8.8.8.8", "", "localhost", "127.0.0.1.5"})
    EXPECT_FALSE(IsSiteNetworkAddress(ip)) << ip;
}

class RelayAbuseTest : public SmtpPolicyTest {
 protected:
  // Relay-abuse notices are written into the postmaster account's outbound folder.
  std::string Postmaster() { return Store.OutboundFolder("postmaster@example.org"); }
  std::string Read(const std::string& name) { return ReadWholeFile(Postmaster() + "/" + name); }
};

std::string WithoutDate(const std::string& text) {
  // Matches one whole Date header line, from the preceding CRLF to the following one: weekday, a
  // day without a leading zero, month abbreviation, four-digit year, time, and a signed four-digit
  // zone. A Date on the very first line would not match.
  static const std::regex date("\r\nDate: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), [1-9][0-9]? "
                               "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} "
                               "[0-9]{2}:[0-9]{2}:[0-9]{2} [+-][0-9]{4}\r\n");
  return std::regex_replace(text, date, "\r\nDate: *\r\n");
}

TEST_F(RelayAbuseTest, RefusedRelayWritesNoticesToSenderAndAbuseAddress) {
  SetValues(false, true);
  TSMTPSession session = Session(kPublicIP, "bob@remote.net");
  // The first refusal, with the default lookup answer, produces both notices.
  EXPECT_EQ(Rcpt(session, "x@foreign.net").CustomError, "Relay request denied (x@foreign.net)");
  // The next lookup answer contains "Error", so the second refusal sends no abuse-address notice.
  LookupResult = "Error: -2";
  Rcpt(session, "y@foreign.net");

  // Two refusals: a pair, then the sender's notice alone, numbered on.
  EXPECT_EQ(Files(Postmaster()), (std::vector<std::string>{"00001.msg", "00002.msg", "00003.msg"}));
  // 00001 goes to the sender.
  EXPECT_EQ(WithoutDate(Read("00001.msg")),
            "From: \"Postmaster\" <postmaster@example.org>\r\n"
            "To: bob@remote.net\r\n"
            "Subject: Attempted Relay\r\n"
            "Date: *\r\n"
            "Content-Type: text/plain\r\n"
            "\r\n"
            "This system does not support relay requests.\r\n"
            "Please do not attempt to do this again.\r\n"
            "Your administrator has been notified.\r\n"
            "\r\n"
            ".\r\n"
            "\r\n");
  // 00002 goes to abuse@ followed by the reverse-lookup host of the peer IP.
  EXPECT_EQ(WithoutDate(Read("00002.msg")),
            "From: \"Postmaster\" <postmaster@example.org>\r\n"
            "To: abuse@mail.remote.net\r\n"
            "Subject: Attempted Relay\r\n"
            "Date: *\r\n"
            "Content-Type: text/plain\r\n"
            "\r\n"
            "re mail account: bob@remote.net\r\n"
            "The above mentioned mail account is attempting to use this system as a relay station.\r\n"
            "Please take appropriate steps to prevent this from happening again.\r\n"
            "\r\n"
            ".\r\n"
            "\r\n");
  // The sender's notice from the second refusal is identical to the first apart from its date.
  EXPECT_EQ(WithoutDate(Read("00003.msg")), WithoutDate(Read("00001.msg")));
  // Each refusal logs three lines: the denial, the send to the sender, and peer IP -> lookup
  // answer. The answer is logged even when it suppresses the abuse notice.
  EXPECT_EQ(SmtpLog(), (std::vector<std::string>{
                           "Relay request denied (From: bob@remote.net, To: x@foreign.net)",
                           "Sending abuse message to bob@remote.net", "203.0.113.9 -> mail.remote.net",
                           "Relay request denied (From: bob@remote.net, To: y@foreign.net)",
                           "Sending abuse message to bob@remote.net", "203.0.113.9 -> Error: -2"}));

  // With relaying on nothing is refused and nobody is told off.
  SetValues(true, true);
  // Relay on: the recipient is accepted, and the file count stays at 3.
  EXPECT_TRUE(Rcpt(session, "z@foreign.net").Accept);
  EXPECT_EQ(Files(Postmaster()).size(), 3u);
}

TEST_F(RelayAbuseTest, HostNamesWithErrorAndMissingPostmasterFolder) {
  LookupResult = "smtpError.example.net";  // "Error" only where the case matches
  SendRelayAbuseNotice("bob@remote.net", kPublicIP, Settings, Logs, Store,
                       [this](const std::string&) { return LookupResult; });
  // One file only, because "Error" inside the host name suppressed the abuse-address notice.
  EXPECT_EQ(Files(Postmaster()).size(), 1u);

  // An empty domain makes the postmaster address "postmaster@", whose outbound folder was never
  // created.
  TSettingsValues values = Settings.Values();
  values.domain = "";
  Settings.SetValues(values);
  SendRelayAbuseNotice("bob@remote.net", kPublicIP, Settings, Logs, Store,
                       [](const std::string&) { return std::string("host.remote.net"); });
  // The write failure is reported in the Local log, not the SMTP log, and nothing is thrown.
  const std::vector<std::string> local = Logs.LogBufferLines(TLogName::Local);
  ASSERT_EQ(local.size(), 1u);
  EXPECT_EQ(EventText(local[0]).rfind("Error creating relay abuse mail: ", 0), 0u) << local[0];
  EXPECT_NE(local[0].find("postmaster@/outbound"), std::string::npos) << local[0];

  // Once the folder exists, the same call succeeds, and the From line carries the domain-less
  // address.
  CreateFolders(Store.OutboundFolder("postmaster@"));
  SendRelayAbuseNotice("bob@remote.net", kPublicIP, Settings, Logs, Store,
                       [](const std::string&) { return std::string("host.remote.net"); });
  EXPECT_EQ(ReadWholeFile(Store.OutboundFolder("postmaster@") + "/00001.msg").rfind("From: \"Postmaster\" <postmaster@>\r\n", 0), 0u);
}

class SmtpStoringTest : public SmtpPolicyTest {
 protected:
  std::string Inbound(const char* account) { return Store.InboundFolder(account); }
  std::string Outbound(const char* account) { return Store.OutboundFolder(account); }

  // The doubled dot and the final "." line are part of the text. The stored-file checks below
  // compare against this string unchanged.
  const std::string Text =
      "From: Bob <bob@remote.net>\r\n"
      "To: Alice <alice@example.org>\r\n"
      "Subject: hello\r\n"
      "X-Server: Tarvik's Mail Server\r\n"
      "\r\n"
      "..dot line stays doubled in the file\r\n"
      ".\r\n";
};

TEST_F(SmtpStoringTest, RemoteSenderReachesEachLocalEnvelopeRecipientOnce) {
  TSMTPSession session = Session(kPublicIP, "bob@remote.net");
  TMessage message = ParseMessage(Text);
  // To names alice; carol is only in the envelope; alice given twice.
  EXPECT_EQ(Receive(session, message, Envelope({"alice@example.org", "carol@example.org", "ALICE@example.org"})), "");
  EXPECT_EQ(Files(Inbound("alice@example.org")), (std::vector<std::string>{"00001.msg"}));
  EXPECT_EQ(Files(Inbound("carol@example.org")), (std::vector<std::string>{"00001.msg"}));
  EXPECT_EQ(ReadWholeFile(Inbound("alice@example.org") + "/00001.msg"), Text);
  EXPECT_EQ(ReadWholeFile(Inbound("carol@example.org") + "/00001.msg"), Text);
  EXPECT_EQ(SmtpLog(), (std::vector<std::string>{"Message received from: bob@remote.net"}));  // debug off
  // One busy and one idle state for the whole message.
  EXPECT_EQ(TrayStates, (std::vector<int>{2, 0}));
}

TEST_F(SmtpStoringTest, StoredMailFromABlacklistedHeaderSenderIsSweptToSpam) {
  Folder.Write("blacklist_email.txt", "bob@remote.net\r\n");
  TSMTPSession session = Session(kPublicIP, "someone@remote.net");
  TMessage message = ParseMessage(Text);
  // The message is still taken, but it lands in the spam folder and no inbound folder gets a copy.
  EXPECT_EQ(Receive(session, message, Envelope({"alice@example.org"})), "");
  EXPECT_TRUE(Files(Inbound("alice@example.org")).empty());
  EXPECT_EQ(Files(Store.SpamFolder()), (std::vector<std::string>{"00001.msg"}));
}

TEST_F(SmtpStoringTest, AddressInToAndCcIsStoredOnce) {
  TSMTPSession session = Session(kPublicIP, "bob@remote.net");
  TMessage message = ParseMessage("To: alice@example.org\r\nCc: alice@example.org\r\n\r\nbody\r\n.\r\n");
  // To and Cc naming the same account still yield one file.
  EXPECT_EQ(Receive(session, message, Envelope({"alice@example.org"})), "");
  EXPECT_EQ(Files(Inbound("alice@example.org")).size(), 1u);
}

TEST_F(SmtpStoringTest, HeaderAddressesOutsideTheEnvelopeGetNoCopy) {
  TSMTPSession session = Session(kPublicIP, "bob@remote.net");
  TMessage message = ParseMessage("To: carol@example.org\r\n\r\nbody\r\n.\r\n");
  // Copies follow the envelope, so carol, named only in To, gets nothing.
  EXPECT_EQ(Receive(session, message, Envelope({"alice@example.org"})), "");
  EXPECT_EQ(Files(Inbound("alice@example.org")).size(), 1u);
  EXPECT_TRUE(Files(Inbound("carol@example.org")).empty());
}

TEST_F(SmtpStoringTest, LocalSenderGetsOneOutboundFilePerRecipient) {
  SetValues(false, false, true);
  // From a site network, the mixed-case sender is matched to alice's account.
  TSMTPSession session = Session(kLoopbackIP, "Alice@Example.org");
  TMessage message = ParseMessage("From: Alice <alice@example.org>\r\nTo: x@foreign.net\r\n"
                                  "X-RCPT-TO: forged@elsewhere.net\r\n\r\nbody\r\n.\r\n");
  EXPECT_EQ(Receive(session, message,
                    Envelope({"x@foreign.net", "carol@example.org", "y@foreign.net", "X@Foreign.net"})),
            "");
  const std::string outbound = Outbound("alice@example.org");
  ASSERT_EQ(Files(outbound), (std::vector<std::string>{"00001.msg", "00002.msg", "00003.msg"}));
  const char* expected[] = {"x@foreign.net", "carol@example.org", "y@foreign.net"};
  for (size_t index = 0; index < 3; ++index) {
    TMessage stored;
    stored.NoDecode = stored.NoEncode = true;
    stored.LoadFromFile(outbound + "/" + Files(outbound)[index]);
    size_t rcptLines = 0;
    // Counts header lines beginning with X-RCPT-TO. The forged one from the incoming text must be
    // replaced, not joined by a second.
    for (const std::string& line : stored.Headers) rcptLines += line.rfind("X-RCPT-TO", 0) == 0;
    EXPECT_EQ(rcptLines, 1u);
    EXPECT_EQ(FindRcptTo(stored.Headers), expected[index]);
    // The envelope recipient is written as the last header line of each file.
    EXPECT_EQ(stored.Headers.AsLines().back(), std::string("X-RCPT-TO: ") + expected[index]);
  }
  // The record the server passed in is left as it came.
  EXPECT_EQ(message.Headers.Value("X-RCPT-TO"), "forged@elsewhere.net");
  // Carol's copy waits in alice's outbound folder rather than her inbound.
  EXPECT_TRUE(Files(Inbound("carol@example.org")).empty());  // the delivery cycle moves it

  const std::vector<std::string> log = SmtpLog();
  // Five lines with debug on: the received line, the header From, and one Saved line per file.
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0], "Message received from: Alice@Example.org");
  EXPECT_EQ(log[1], "Message from: Alice (alice@example.org)");
  EXPECT_EQ(log[2], "Saved: " + outbound + "/00001.msg");
}

TEST_F(SmtpStoringTest, RelayFolderOnlyWhenNoLocalRecipient) {
  TSMTPSession session = Session(kPublicIP, "bob@remote.net");
  TMessage message = ParseMessage(Text);
  SetValues(true);
  // Relay on, but the envelope has a local recipient: the foreign address gets no relay-folder
  // copy.
  EXPECT_EQ(Receive(session, message, Envelope({"alice@example.org", "x@foreign.net"})), "");
  EXPECT_TRUE(Files(Store.RelayFolder()).empty());
  // An envelope with only foreign recipients is written verbatim to the relay folder.
  EXPECT_EQ(Receive(session, message, Envelope({"x@foreign.net"})), "");
  EXPECT_EQ(Files(Store.RelayFolder()), (std::vector<std::string>{"00001.msg"}));
  EXPECT_EQ(ReadWholeFile(Store.RelayFolder() + "/00001.msg"), Text);
  SetValues(false);
  EXPECT_EQ(Receive(session, message, Envelope({"x@foreign.net"})), "");  // kept nowhere, still taken
  EXPECT_EQ(Files(Store.RelayFolder()).size(), 1u);
}

TEST_F(SmtpStoringTest, StorageFailureRefusesTheMessage) {
  // alice is stored before carol, so this failure happens after alice's file is written.
  std::filesystem::remove_all(Inbound("carol@example.org"));
  TSMTPSession session = Session(kPublicIP, "bob@remote.net");
  TMessage message = ParseMessage(Text);
  const std::string refusal = Receive(session, message, Envelope({"alice@example.org", "carol@example.org"}));
  EXPECT_NE(refusal, "");
  // The refusal text names the folder that could not be written, and the same text is the last
  // SMTP log line.
  EXPECT_NE(refusal.find(Inbound("carol@example.org")), std::string::npos) << refusal;
  EXPECT_EQ(SmtpLog().back(), refusal);
  EXPECT_EQ(Files(Inbound("alice@example.org")).size(), 1u);  // what was written stays

  std::filesystem::remove_all(Outbound("alice@example.org"));
  TSMTPSession local = Session(kLoopbackIP, "alice@example.org");
  EXPECT_NE(Receive(local, message, Envelope({"x@foreign.net"})), "");
  // The message passed in still carries no X-RCPT-TO header after the failed outbound write.
  EXPECT_EQ(message.Headers.Value("X-RCPT-TO"), "");
}

}  // namespace
}  // namespace mailwick
