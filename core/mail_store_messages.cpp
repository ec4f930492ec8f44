// The store operations that handle message records: saving new files,
// storing into an inbound and the spam sweep.
#include <exception>

#include "core/mail_store.h"
#include "message/message.h"
#include "platform/file_error.h"
#include "platform/files.h"

namespace mailwick {

std::string TMailStore::SaveNewMessage(const std::string& folder, const TMessage& message) {
  return SaveNewMessageFile(folder, [&](const std::string& path) { message.SaveToFile(path, TWriteMode::CreateNew); });
}

bool TMailStore::StoreInInbound(const TMessage& message, std::string_view address) {
  try {
    const std::string path = SaveNewMessage(InboundFolder(address), message);
    Logs.LogDebug(TLogName::Retrieval, "Saved: " + std::string(address) + "/" + path.substr(path.rfind('/') + 1));
    return true;
  } catch (const std::exception& failure) {
    Logs.LogLine(TLogName::Retrieval, std::string("Error saving message: ") + failure.what());
    return false;
  }
}

int TMailStore::SweepSpam(const TClientRec& client) {
  const std::string inbound = InboundFolder(client.address);
  const std::string spam = SpamFolder();
  TFolderLock guard = LockFolder(inbound);
  // The sweep runs right after new mail is stored; without its folder it
  // would fail there and have the sender refused for mail already kept.
  CreateFolders(spam);

  int moved = 0;
  for (const TFolderEntry& entry : ListFolder(inbound, std::string(kMessageExtension))) {
    if (entry.IsFolder) continue;
    const std::string path = inbound + "/" + entry.Name;
    // One message that cannot be read or moved must not keep the others in
    // the inbound, nor fail the store that called the sweep.
    try {
      TMessage message;
      message.NoDecode = true;
      message.NoEncode = true;
      message.LoadFromFile(path);
      const std::string& sender = message.From.Address;
      if (!Blacklists.IsBlacklistedEmail(sender) && !Blacklists.IsBlacklistedDomain(sender)) continue;
      Logs.LogLine(TLogName::Retrieval, "SPAM: " + sender);
      // The copy is whole and synced before the original goes.
      SaveNewMessage(spam, message);
      if (!DeleteFile(path)) ThrowFileError(path);
      ++moved;
    } catch (const std::exception& failure) {
      Logs.LogLine(TLogName::Retrieval, std::string("Error sweeping spam: ") + failure.what());
    }
  }
  RenumberInbound(client.address);
  return moved;
}

void TMailStore::SweepAllSpam() {
  CreateFolders(SpamFolder());
  for (const TClientRec& client : Settings.Clients()) SweepSpam(client);
}

}  // namespace mailwick
