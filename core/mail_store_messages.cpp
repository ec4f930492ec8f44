// The store operations that handle message records: saving new files,
// storing into an inbound and the spam sweep.
#include <exception>
#include <optional>

#include "core/mail_store.h"
#include "message/address.h"
#include "message/message.h"
#include "platform/file_error.h"
#include "platform/files.h"

namespace mailwick {

std::string TMailStore::SaveNewMessage(const std::string& folder, const TMessage& message) {
  std::optional<std::string> sender;
  if (message.NoEncode) {
    // The header lines go out verbatim, so the file's "From" is this one --
    // read the way the reader reads it.
    TEMailAddressItem from;
    from.SetText(message.Headers.Value("From"));
    sender = from.Address;
  }
  return SaveNewMessageText(folder, message.FileText(), std::move(sender));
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

int TMailStore::SweepSpam(const TClientRec& client) { return Sweep(client, TSweepScope::NewFiles); }

int TMailStore::Sweep(const TClientRec& client, TSweepScope scope) {
  const std::string inbound = InboundFolder(client.address);
  const std::string spam = SpamFolder();
  TFolderSlot& slot = SlotOf(inbound);
  TFolderLock guard(slot.Lock);
  // The sweep runs right after new mail is stored; without its folder it
  // would fail there and have the sender refused for mail already kept.
  if (!FolderExists(spam)) CreateFolders(spam);

  slot.Contents.Refresh(inbound);
  // Stamped before the files are read: a list edited during the sweep
  // counts as changed at the next one.
  if (slot.Sweep.ListsChanged(Blacklists) || scope == TSweepScope::AllFiles) slot.Contents.MarkAllUnchecked();

  int moved = 0;
  for (const TFolderContents::TUnchecked& file : slot.Contents.Unchecked()) {
    const std::string path = inbound + "/" + file.Name;
    // One message that cannot be read or moved must not keep the others in
    // the inbound, nor fail the store that called the sweep.
    try {
      TMessage message;
      message.NoDecode = true;
      message.NoEncode = true;
      std::string sender;
      if (file.Sender) {
        sender = *file.Sender;
      } else {
        // The sender is in the header section; the body is read only to move it.
        message.LoadFromFile(path, TMessageScope::HeadersOnly);
        sender = message.From.Address;
      }
      if (!Blacklists.IsBlacklistedEmail(sender) && !Blacklists.IsBlacklistedDomain(sender)) {
        slot.Contents.MarkChecked(file.Name);
        continue;
      }
      message.LoadFromFile(path);
      Logs.LogLine(TLogName::Retrieval, "SPAM: " + sender);
      // The copy is whole and synced before the original goes.
      SaveNewMessage(spam, message);
      if (!DeleteFile(path)) ThrowFileError(path);
      slot.Contents.Removed(file.Name);
      slot.Contents.Settle(inbound);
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
  for (const TClientRec& client : Settings.Clients()) Sweep(client, TSweepScope::AllFiles);
}

}  // namespace mailwick
