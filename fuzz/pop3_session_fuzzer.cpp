// POP3 sessions from any client: the real server and mailbox handlers over
// an account with three messages in a scratch folder, one connection per
// input (DELE and QUIT really delete; the messages are put back for the
// next input). Whatever the bytes, the server must answer and hang up
// without crashing, and a QUIT never deletes a message that was not marked.
#include "core/mail_store.h"
#include "core/pending_deletes.h"
#include "core/settings.h"
#include "core/text.h"
#include "message/message.h"
#include "platform/files.h"
#include "pop3/pop3_mailbox.h"
#include "pop3/pop3_server.h"
#include "session_support.h"
#include "store_support.h"

namespace mailwick {
namespace {

constexpr const char* kAccount = "alice@example.org";
constexpr int kMessageCount = 3;

// The store and its kin come first (the base): the server ends before them.
struct TPOP3Fixture : fuzz::TStoreFixture {
  TPOP3Fixture()
      : TStoreFixture(fuzz::ScratchFolder()),
        Mailbox(Settings, Logs, Store, Deletes) {
    TSettingsValues values;
    values.domain = "example.org";
    values.debug = true;
    Settings.SetValues(values);
    Settings.SetClients({{kAccount, "", 0, "alice", "secret"}});
    CreateFolders(Store.InboundFolder(kAccount));
    BindMailbox(Server, Mailbox, Link);
    Server.CommandServer().Bindings = {{"127.0.0.1", 0}};
    Server.SetListening(true);
    Port = Server.CommandServer().BoundBindings().at(0).Port;
  }

  void FillInbound() {
    for (int number = 1; number <= kMessageCount; ++number) {
      TMessage message;
      message.NoEncode = message.NoDecode = true;
      message.Headers.Add("From: bob@example.net");
      message.Headers.Add("Subject: message " + std::to_string(number));
      message.Body = {"line one", ".dotted", "", "last line"};
      Store.SaveNewMessage(Store.InboundFolder(kAccount), message);
    }
  }

  TPendingDeletes Deletes;
  TPOP3Mailbox Mailbox;
  TPOP3Server Server;  // last: its threads end before what they use
  int Port = 0;
};

}  // namespace
}  // namespace mailwick

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mailwick;
  static TPOP3Fixture* fixture = new TPOP3Fixture;  // lives until exit, threads and all
  fixture->FillInbound();
  const std::string input(fuzz::AsText(data, size));
  const std::string replies = fuzz::Converse(fixture->Port, input);
  fuzz::WaitUntilIdle(fixture->Server.CommandServer());

  FUZZ_CHECK(replies.starts_with("+OK"));
  // Only a session that logged in and marked something may have deleted.
  const size_t left = ListFolder(fixture->Store.InboundFolder(kAccount), ".msg").size();
  const bool mayDelete = replies.find("+OK", 3) != std::string::npos &&
                         UpperCase(input).find("DELE") != std::string::npos;
  FUZZ_CHECK(left == kMessageCount || (mayDelete && left < kMessageCount));
  // Marks of a session that ended without QUIT stay in the list; they must
  // not touch the next input's messages, which are new files.
  fuzz::ResetFolder(fixture->Folder, fixture->Logs);
  return 0;
}
