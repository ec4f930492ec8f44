// The mail store: one file per message (00001.msg, 00002.msg, ...) in plain
// folders below the program folder: each account's "inbound" and "outbound",
// and the shared "relay" and "spam" folders.
//
// Every folder has a lock, owned by the store. New files, renumbering, the
// spam sweep and the carrying out of deletions in one folder all hold it, so
// no two writers pick the same name and no renumbering moves a file between
// the moment a mark is checked and the moment it is deleted. The lock is
// recursive: a caller that holds it (a POP3 QUIT around delete + renumber)
// may call the store's own operations on that folder.
//
// Lock order, where one holder takes two: an account's outbound before any
// inbound, an inbound before the spam folder.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/blacklists.h"
#include "core/folder_listing_cache.h"
#include "core/folder_numbering.h"
#include "core/logs.h"
#include "core/pending_deletes.h"
#include "core/settings.h"
#include "core/spam_sweep_state.h"
#include "platform/folder_sync.h"

namespace mailwick {

class TMessage;

inline constexpr std::string_view kMessageExtension = ".msg";

// A store operation that failed for a reason of its own (not the file system),
// for example a message file name that is no number.
struct TStoreError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct TFolderListing {
  int64_t Count = 0;
  int64_t Bytes = 0;
  // One "number size" line per message file, joined by CR LF, none after the last.
  std::string Listing;
};

// "00042.msg" -> "42": leading "0"s and everything from the first "." removed.
std::string MessageNumberText(std::string_view fileName);
// The number of a message file name; an empty number text counts as 0. Throws
// TStoreError when the name is no decimal number.
int64_t MessageNumberOf(std::string_view fileName);
// 42 -> "00042.msg"; numbers above 99999 get as many digits as they need.
std::string MessageFileName(int64_t number);

// Lists the "*.msg" files of `folder` (sub-folders skipped) in name order.
TFolderListing ListMessageFolder(const std::string& folder);

class TMailStore {
 public:
  using TFolderLock = std::unique_lock<std::recursive_mutex>;
  // Creates the file at the given path, refusing a name that is taken (throws then).
  using TFileCreator = std::function<void(const std::string& path)>;

  // `programFolder` ends with "/".
  TMailStore(std::string programFolder, const TSettings& settings, TLogs& logs, const TBlacklists& blacklists);

  TMailStore(const TMailStore&) = delete;
  TMailStore& operator=(const TMailStore&) = delete;

  // Folder paths, without a trailing "/".
  std::string InboundFolder(std::string_view address) const;
  std::string OutboundFolder(std::string_view address) const;
  std::string RelayFolder() const;
  std::string SpamFolder() const;

  // The lock of one folder (with or without its trailing "/").
  TFolderLock LockFolder(const std::string& folder);

  TFolderListing ListInbound(const TClientRec& client);
  // The same as a shared, remembered listing (core/folder_listing_cache.h):
  // a STAT of a large inbound does not list it again while it is unchanged.
  std::shared_ptr<const TMessageFolderSnapshot> InboundSnapshot(const TClientRec& client);
  // How many listings were read from the disk: for tests and benchmarks.
  uint64_t ListingsTaken() const { return Listings.ListingsTaken(); }
  TFolderListing ListOutbound(const TClientRec& client);
  TFolderListing ListRelay();

  // The path the next new message of `folder` would get. Only a preview: the
  // name is free now but not reserved; writers use SaveNewMessage.
  std::string NextMessageFileName(const std::string& folder);

  // Picks the next number of `folder` and creates the file there as one step
  // under the folder's lock; when a name turns out to be taken, goes on with
  // the next number. The folder is not created. Returns the path written.
  std::string SaveNewMessageFile(const std::string& folder, const TFileCreator& create);
  // The same for a message record, written whole and durably.
  std::string SaveNewMessage(const std::string& folder, const TMessage& message);
  // The same for the text of a message file. The text is written and synced
  // before the folder's lock is taken, and the folder sync after the name is
  // made is shared with the writers naming files at the same time, so many
  // writers store into one folder at once. `sender` is the address of the
  // text's header "From" when the caller knows it (spares the sweep a read).
  std::string SaveNewMessageText(const std::string& folder, std::string_view text,
                                 std::optional<std::string> sender = std::nullopt);

  // Saves the message as the next file of the account's inbound. Never
  // throws: a failure goes to the "retrieval" log and gives false.
  bool StoreInInbound(const TMessage& message, std::string_view address);

  // Renames the inbound's messages to 00001.msg, 00002.msg, ... in name order.
  // A rename never replaces a file; one that fails is skipped.
  void RenumberInbound(std::string_view address);
  void RenumberAllInbounds();

  // Moves the inbound messages whose sender is on the e-mail or the domain
  // blacklist to the spam folder (created when missing), then renumbers.
  // A message that cannot be checked or moved stays where it is; the failure
  // goes to the "retrieval" log and the sweep goes on. Returns how many moved.
  //
  // Only files not yet checked against the current lists are read: the new
  // ones, and every file once either list has changed. The result is the
  // same as checking every file each time.
  int SweepSpam(const TClientRec& client);
  // Checks every file of every inbound.
  void SweepAllSpam();

  // Carries out the marks in the account's inbound and renumbers it, as one
  // step under the folder's lock (POP3 QUIT). Returns the paths deleted.
  std::vector<std::string> DeleteMarkedInbound(TPendingDeletes& pending, std::string_view address);

 private:
  // Everything the store keeps per folder.
  struct TFolderSlot {
    explicit TFolderSlot(const std::string& folder) : Sync(folder) {}
    std::recursive_mutex Lock;
    TFolderContents Contents;  // guarded by Lock
    TSpamSweepState Sweep;     // guarded by Lock
    TFolderSyncGroup Sync;
  };
  enum class TSweepScope { NewFiles, AllFiles };

  // `folder` without its trailing "/".
  TFolderSlot& SlotOf(const std::string& folder);
  int Sweep(const TClientRec& client, TSweepScope scope);

  const std::string Folder;
  const TSettings& Settings;
  TLogs& Logs;
  const TBlacklists& Blacklists;

  TFolderListingCache Listings;

  std::mutex RegistryLock;
  std::map<std::string, std::unique_ptr<TFolderSlot>, std::less<>> Folders;
};

}  // namespace mailwick
