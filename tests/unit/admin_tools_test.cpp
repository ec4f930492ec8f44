// The tools page's look-ups against servers of the test's own on loopback:
// a whois server on TCP and a DNS server on UDP.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "admin_site_fixture.h"
#include "dns_test_support.h"
#include "net/connection_error.h"
#include "web/admin_log_tool_pages.h"
#include "web/whois_client.h"

namespace mailwick {
namespace {

// Accepts one connection on 127.0.0.1 and hands it to `serve`.
class TOneShotServer {
 public:
  explicit TOneShotServer(std::function<void(int connection)> serve) {
    Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(Listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(Listener, 1);
    socklen_t length = sizeof address;
    getsockname(Listener, reinterpret_cast<sockaddr*>(&address), &length);
    BoundPort = ntohs(address.sin_port);
    Worker = std::thread([this, serve = std::move(serve)] {
      int connection = accept(Listener, nullptr, nullptr);
      if (connection < 0) return;
      serve(connection);
      close(connection);
    });
  }
  // shutdown wakes an accept that is still waiting when no client came, so join cannot hang. The
  // listener is closed only after the worker is done with it.
  ~TOneShotServer() {
    shutdown(Listener, SHUT_RDWR);
    Worker.join();
    close(Listener);
  }
  uint16_t Port() const { return BoundPort; }

 private:
  int Listener = -1;
  uint16_t BoundPort = 0;
  std::thread Worker;
};

// Reads one byte at a time up to and including the first LF, or until recv returns 0 or an error.
// The line keeps its CR LF, so a whois query arrives as "example.org\r\n".
std::string ReadLine(int connection) {
  std::string line;
  char c;
  while (recv(connection, &c, 1, 0) == 1) {
    line += c;
    if (c == '\n') break;
  }
  return line;
}

// MSG_NOSIGNAL turns a write to a peer that has already closed into an error return instead of a
// SIGPIPE that would end the test process.
void SendText(int connection, const std::string& text) { send(connection, text.data(), text.size(), MSG_NOSIGNAL); }

TEST(AdminToolsTest, WhoisAnswerWithLineBreaksAndEscaping) {
  std::string query;
  TOneShotServer server([&](int connection) {
    query = ReadLine(connection);
    SendText(connection, "Domain: example.org\r\nNote: <none>\n");
  });
  TAdminTools tools;
  tools.WhoisHost = "127.0.0.1";
  tools.WhoisPort = server.Port();
  testing::TAdminSite site({}, tools);
  // The CR stays in the answer, each LF becomes <BR>, and the angle brackets are escaped as
  // entities.
  EXPECT_EQ(site.Post("/tools", "whoistext=example.org").Body, "Domain: example.org\r<BR>Note: &lt;none&gt;<BR>");
  EXPECT_EQ(query, "example.org\r\n");
}

TEST(AdminToolsTest, WhoisFailureTextIsThePage) {
  int port;
  {
    // The server is destroyed at the end of this block, so its port is closed again and the
    // connect is refused. The page still comes back as 200 with the failure text.
    TOneShotServer closed([](int) {});
    port = closed.Port();
  }
  TAdminTools tools;
  tools.WhoisHost = "127.0.0.1";
  tools.WhoisPort = static_cast<uint16_t>(port);
  testing::TAdminSite site({}, tools);
  testing::TAdminResponse response = site.Post("/tools", "whoistext=example.org");
  EXPECT_EQ(response.Status, 200);
  EXPECT_NE(response.Body.find("refused"), std::string::npos) << response.Body;
}

// The server sends part of an answer and then never closes. WhoIs must give up once its
// ReadTimeout runs out and return what arrived, well inside five seconds.
TEST(AdminToolsTest, WhoisStopsReadingAfterItsTimeWithWhatArrived) {
  TOneShotServer server([](int connection) {
    ReadLine(connection);
    SendText(connection, "partial answer\n");
    char c;
    recv(connection, &c, 1, 0);  // until the client gives up and closes
  });
  TWhois whois;
  whois.Host = "127.0.0.1";
  whois.Port = server.Port();
  whois.ReadTimeout = 300;
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(whois.WhoIs("x"), "partial answer\n");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// The responder answers with two MX records, and each one becomes its own "Server:" line. The DNS
// port comes from the tools, while the DNS host comes from the dnshost setting.
TEST(AdminToolsTest, MailExchangerResultListsEveryRecord) {
  testing::TDNSResponder dns([](testing::TDNSResponder& responder, const std::string& query) {
    responder.Send(testing::AnswerTo(query, 2,
                                     testing::MXAnswer(10, "mx1.example.org") + testing::MXAnswer(20, "mx2.example.org")));
  });
  ASSERT_TRUE(dns.Listening());
  TAdminTools tools;
  tools.DNSPort = dns.Port();
  testing::TAdminSite site({}, tools);
  TSettingsValues values = site.Settings.Values();
  values.dnshost = "127.0.0.1";
  site.Settings.SetValues(values);
  EXPECT_EQ(site.Post("/tools", "dnstext=example.org").Body,
            "Domain Name: example.org<BR>Server: mx1.example.org<BR>Server: mx2.example.org<BR>");
  ASSERT_EQ(dns.Queries().size(), 1u);
}

}  // namespace
}  // namespace mailwick
