// The admin site on its own engine over loopback: start, answer, stop.
#include <gtest/gtest.h>

#include "http_loopback_client.h"
#include "store_test_folder.h"
#include "web/admin_site.h"
#include "web/admin_status_pages.h"

namespace mailwick {
namespace {

// Store setup plus a site on its own engine. TStoreSetup is the base, so Settings, Logs, Store,
// Blacklists and Link exist before Site's context refers to them. The constructor swaps the site's
// bindings for one loopback binding on `port`, where 0 asks for any free port.
struct TSiteOnLoopback : TStoreSetup {
  TWebConfig Site{TAdminContext{Settings, Logs, Store, Blacklists, Link, {}}};

  // Any free port: the fixed port may be taken on a test machine.
  explicit TSiteOnLoopback(int port = 0) { Site.Engine().Bindings = {TBinding{"127.0.0.1", port}}; }
  // Reads the port the engine really bound, so it is only meaningful after Start; at(0) throws
  // when nothing is bound.
  int Port() { return Site.Engine().BoundBindings().at(0).Port; }
};

TEST(AdminSiteTest, BindsOnlyTheLoopbackAddressOfItsFixedPort) {
  TStoreSetup setup;
  TWebConfig site(TAdminContext{setup.Settings, setup.Logs, setup.Store, setup.Blacklists, setup.Link, {}});
  ASSERT_EQ(site.Engine().Bindings.size(), 1u);
  EXPECT_EQ(site.Engine().Bindings[0].IP, "127.0.0.1");
  EXPECT_EQ(site.Engine().Bindings[0].Port, 5689);
}

TEST(AdminSiteTest, AnswersOverTheEngineAndStops) {
  TSiteOnLoopback loopback;
  loopback.Site.Start();
  loopback.Site.Start();  // already running: nothing changes
  ASSERT_TRUE(loopback.Site.Active());
  const int port = loopback.Port();

  std::string response = http_test::Exchange(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1:5689\r\n\r\n");
  EXPECT_TRUE(response.starts_with("HTTP/1.1 200 OK\r\n"));
  // The engine answers without a Server header, and the body is the status page built from the
  // same context the site uses.
  EXPECT_EQ(http_test::HeaderOf(response).find("Server:"), std::string::npos);
  EXPECT_EQ(http_test::BodyOf(response), StatusPage(loopback.Site.Dispatcher().Context()));

  std::string head = http_test::Exchange(port, "HEAD / HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(http_test::BodyOf(head), "");

  // Even over loopback, a Host naming any other site is refused with 403.
  std::string forbidden = http_test::Exchange(port, "GET / HTTP/1.1\r\nHost: rebound.test:5689\r\n\r\n");
  EXPECT_TRUE(forbidden.starts_with("HTTP/1.1 403 Forbidden\r\n"));

  // A POST to /tools with an empty form throws inside the dispatcher; the exception's text becomes
  // the body of a 500.
  std::string failed = http_test::Exchange(port, "POST /tools HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
  EXPECT_TRUE(failed.starts_with("HTTP/1.1 500 Internal Server Error\r\n"));
  EXPECT_EQ(http_test::BodyOf(failed), "List index out of bounds (0)");

  loopback.Site.Stop();
  EXPECT_FALSE(loopback.Site.Active());
  // After Stop the port no longer accepts connections.
  EXPECT_FALSE(http_test::ConnectLoopback(port).Valid());
}

TEST(AdminSiteTest, TakenPortFailsTheStartInTheProgramsWords) {
  TSiteOnLoopback first;
  first.Site.Start();
  // The second site asks for the first one's bound port, so its Start must throw and leave the
  // site inactive.
  TSiteOnLoopback second(first.Port());
  try {
    second.Site.Start();
    FAIL() << "a second site started on a taken port";
  } catch (const std::exception& failure) {
    EXPECT_STREQ(failure.what(), "HTTP server failed to start.");
  }
  EXPECT_FALSE(second.Site.Active());
}

}  // namespace
}  // namespace mailwick
