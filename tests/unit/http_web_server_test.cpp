/*
 * Runs a TWebServer, which serves files from a web root and logs GET requests, on top of the HTTP
 * engine with real settings, logs and a temporary program folder. The fixture writes the files,
 * sets the web root and port 0, then binds the engine to a loopback port the system picks. Tests
 * read the web log's lines without their time stamps to check what was logged. They cover starting
 * and stopping, a port in use, serving text and binary files, not-found answers for missing paths
 * and paths outside the root, and which methods are logged.
 */
#include "web/web_server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "http_loopback_client.h"
#include "net/connection_error.h"

namespace mailwick {
namespace {

using namespace http_test;

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class WebServerTest : public ::testing::Test {
 protected:
  static std::string MakeProgramFolder() {
    char pattern[] = "/tmp/mailwick-web-XXXXXX";
    // Empty on failure, which SetUp then turns into a test failure; otherwise ends in "/" so that
    // file names can be appended directly.
    return mkdtemp(pattern) ? std::string(pattern) + "/" : std::string();
  }

  void SetUp() override {
    ASSERT_FALSE(Folder.empty());
    std::filesystem::create_directories(Root + "/docs");
    std::filesystem::create_directories(Root + "/empty");
    WriteFile(Root + "/index.htm", "<p>home</p>");
    WriteFile(Root + "/docs/index.htm", "<p>docs</p>");
    WriteFile(Root + "/my page.htm", "<p>mine</p>");
    WriteFile(Folder + "secret.txt", "secret");
    // Binary bytes, including a NUL, followed by 200000 bytes of 0xff, to check the file is sent
    // byte for byte.
    Picture = std::string("GIF89a\0\x01\x02", 9) + std::string(200000, '\xff');
    WriteFile(Root + "/pic.gif", Picture);

    TSettingsValues values;
    values.webroot = Root;
    values.webport = 0;
    Settings.SetValues(values);
  }
  void TearDown() override {
    Web.Stop();
    std::filesystem::remove_all(Folder);
  }
  void Start() {
    // Replaces the bindings taken from the settings with a loopback address on a port picked by
    // the system.
    Web.Engine().Bindings = {{"127.0.0.1", 0}};
    Web.Start();
    Port = Web.Engine().BoundBindings().at(0).Port;
  }
  // The web log's lines without their time stamps.
  std::vector<std::string> LogTexts() {
    std::vector<std::string> texts;
    // Keeps what follows the first " : " of each line, which drops the time stamp.
    for (const std::string& line : Logs.LogBufferLines(TLogName::Web)) texts.push_back(line.substr(line.find(" : ") + 3));
    return texts;
  }
  std::string Get(const std::string& document) { return Exchange(Port, "GET " + document + " HTTP/1.1\r\n\r\n"); }

  // The initializers run in declaration order, so Folder exists before Root and Settings use it,
  // and Web, declared last, is destroyed first.
  std::string Folder = MakeProgramFolder();
  std::string Root = Folder + "www";
  std::string Picture;
  TMainWindowLink MainWindow;
  TSettings Settings{Folder, Folder + "mailwick.ini", MainWindow};
  TLogs Logs{Folder, Settings, MainWindow};
  TWebServer Web{Settings, Logs};
  int Port = 0;
};

TEST_F(WebServerTest, StartAndStopAreLoggedOnce) {
  Start();
  EXPECT_TRUE(Web.Active());
  // Already on: a changed port waits for the next start.
  TSettingsValues values = Settings.Values();
  values.webport = 8081;
  Settings.SetValues(values);
  // A second Start while active leaves the engine as it is: DefaultPort stays 0, and nothing more
  // is logged.
  Web.Start();
  EXPECT_EQ(Web.Engine().DefaultPort, 0);
  Web.Stop();
  Web.Stop();
  EXPECT_FALSE(Web.Active());
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"Service started.", "Service stopped."}));
}

TEST_F(WebServerTest, PortInUseFailsTheStartUnlogged) {
  // A listener already holds a port, so binding to it must fail.
  TSocket taken = OpenListener("127.0.0.1", 0, 1);
  int port = 0;
  LocalAddressOf(taken.Get(), &port);
  Web.Engine().Bindings = {{"127.0.0.1", port}};
  EXPECT_THROW(Web.Start(), TConnectionError);
  EXPECT_FALSE(Web.Active());
  EXPECT_TRUE(LogTexts().empty());
}

TEST_F(WebServerTest, FilesAreServedWholeAsTextHtml) {
  Start();
  // Even a picture goes out as text/html, with its full length.
  EXPECT_EQ(Get("/pic.gif"), "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\nContent-Length: " +
                                 std::to_string(Picture.size()) + "\r\nServer: Mailwick/1.0\r\n\r\n" + Picture);
  struct Case {
    std::string document, body;
  } cases[] = {
      {"/", "<p>home</p>"},        {"/index.htm", "<p>home</p>"}, {"/docs", "<p>docs</p>"},
      {"/docs/", "<p>docs</p>"},   {"/my%20page.htm", "<p>mine</p>"},
  };
  for (const Case& c : cases) EXPECT_EQ(BodyOf(Get(c.document)), c.body) << c.document;
}

TEST_F(WebServerTest, MissingAndOutsideFilesAreNotFound) {
  Start();
  // Encoded dots and slashes are decoded before the mapping, so these still count as ".." steps.
  for (std::string document : {"/missing.htm", "/empty", "/../secret.txt", "/%2e%2e/secret.txt",
                               "/docs/../../secret.txt", "/docs/%2E%2E%2F..%2Fsecret.txt"}) {
    std::string response = Get(document);
    // A missing file still gets a 200 whose body is kWebFileNotFound.
    EXPECT_EQ(response.substr(0, 17), "HTTP/1.1 200 OK\r\n") << document;
    EXPECT_EQ(BodyOf(response), kWebFileNotFound) << document;
  }
  // Without a web root nothing is served, rather than the whole file system.
  TSettingsValues values = Settings.Values();
  values.webroot = "";
  Settings.SetValues(values);
  // With an empty web root even an absolute path to an existing file gets the not-found body.
  EXPECT_EQ(BodyOf(Get(Folder + "secret.txt")), kWebFileNotFound);
}

TEST_F(WebServerTest, GetsAreLoggedHeadAndPostAreNot) {
  Start();
  Get("/my%20page.htm");
  Get("/missing.htm");
  Get("/a%0D%0Ab");
  std::string get = Get("/index.htm");
  std::string head = Exchange(Port, "HEAD /index.htm HTTP/1.1\r\n\r\n");
  EXPECT_EQ(head, HeaderOf(get));
  EXPECT_NE(head.find("Content-Length: 11\r\n"), std::string::npos);
  EXPECT_EQ(Exchange(Port, "POST /index.htm HTTP/1.1\r\nContent-Length: 0\r\n\r\n"),
            "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\nServer: Mailwick/1.0\r\n\r\n");
  // Only GETs are logged, with the client IP and the decoded document, and the missing file is
  // logged too.
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"Service started.", "127.0.0.1: GET /my page.htm",
                                                  "127.0.0.1: GET /missing.htm", "127.0.0.1: GET /a??b",
                                                  "127.0.0.1: GET /index.htm"}));
}

}  // namespace
}  // namespace mailwick
