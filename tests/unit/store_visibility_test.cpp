// A reader that lists a folder while writers store into it must only ever
// see whole message files: POP3, delivery and the admin site read whatever
// "*.msg" names a listing shows.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "store_test_folder.h"

namespace mailwick {
namespace {

std::string BigMessage(int index) {
  std::string text = "From: writer@x.org\r\nSubject: " + std::to_string(index) + "\r\n\r\n";
  text += std::string(200000, 'a' + static_cast<char>(index % 26)) + "\r\n";  // many write() calls worth
  return text + ".\r\n";
}

TEST(StoreVisibilityTest, ListedMessageFilesAreAlwaysComplete) {
  TStoreSetup setup({{"bob@x.org", "", 0, "bob", "pw"}});
  const std::string folder = setup.Store.InboundFolder("bob@x.org");
  constexpr int kWriters = 3;
  constexpr int kMessagesEach = 15;

  std::atomic<bool> writing{true};
  std::atomic<int> filesChecked{0};
  std::vector<std::string> partial;
  std::thread reader([&] {
    while (writing) {
      for (const TFolderEntry& entry : ListFolder(folder, ".msg")) {
        auto bytes = TryReadWholeFile(folder + "/" + entry.Name);
        if (!bytes) continue;  // renumbered or deleted meanwhile: not a partial file
        ++filesChecked;
        if (bytes->size() < 200000 || !bytes->ends_with("\r\n.\r\n")) partial.push_back(entry.Name);
      }
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < kMessagesEach; ++i) setup.Store.SaveNewMessageText(folder, BigMessage(w * 100 + i));
    });
  for (std::thread& writer : writers) writer.join();
  writing = false;
  reader.join();

  EXPECT_TRUE(partial.empty()) << "first partial file seen: " << partial.front();
  EXPECT_GT(filesChecked.load(), 0);
  EXPECT_EQ(ListFolder(folder, ".msg").size(), static_cast<size_t>(kWriters * kMessagesEach));
  EXPECT_EQ(ListFolder(folder).size(), static_cast<size_t>(kWriters * kMessagesEach));  // no temporary files left
}

}  // namespace
}  // namespace mailwick
