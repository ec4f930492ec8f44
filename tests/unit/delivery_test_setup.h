// A program folder with two accounts of the domain example.org, for the
// notice and delivery tests, and helpers to put outbound files in place and
// read what the passes left behind.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "core/pending_deletes.h"
#include "message/mail_date.h"
#include "store_test_folder.h"

namespace mailwick::testing {

inline const std::string kAlice = "alice@example.org";
inline const std::string kBob = "bob@example.org";

// Whole seconds, as the mail date format keeps them.
inline TMailTime WholeSeconds(TMailTime time) { return std::chrono::floor<std::chrono::seconds>(time); }

struct TDeliverySetup : TStoreSetup {
  explicit TDeliverySetup(bool debug = false) : TStoreSetup({{kAlice, "", 0, "alice", "pw"}, {kBob, "", 0, "bob", "pw"}}, debug) {
    TSettingsValues values = Settings.Values();
    values.domain = "example.org";
    values.dnshost = "127.0.0.1";
    Settings.SetValues(values);
  }

  std::string Outbound(const std::string& address) const { return Store.OutboundFolder(address) + "/"; }
  std::string Inbound(const std::string& address) const { return Store.InboundFolder(address) + "/"; }

  // Writes a message file from its header lines and body lines.
  static std::string MessageText(const std::vector<std::string>& headers, const std::vector<std::string>& body) {
    std::string text;
    for (const std::string& line : headers) text += line + "\r\n";
    text += "\r\n";
    for (const std::string& line : body) text += line + "\r\n";
    return text + ".\r\n";
  }
  std::string PutOutbound(const std::string& sender, const std::string& name, const std::vector<std::string>& headers,
                          const std::vector<std::string>& body = {"Hello."}) const {
    const std::string path = Outbound(sender) + name;
    WriteFileDurably(path, MessageText(headers, body), TWriteMode::Replace);
    return path;
  }

  static std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const TFolderEntry& entry : ListFolder(folder)) names.push_back(entry.Name);
    return names;
  }
  static std::vector<std::string> FileLines(const std::string& path) {
    std::vector<std::string> lines;
    const std::string text = ReadWholeFile(path);
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find("\r\n", start);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(start, end - start));
      start = end + 2;
    }
    return lines;
  }

  // The lines of a log buffer without their time stamps.
  std::vector<std::string> LogTexts(TLogName log) const {
    std::vector<std::string> texts;
    const size_t stamp = Logs.LogTimestamp().size();
    for (const std::string& line : Logs.LogBufferLines(log)) texts.push_back(line.size() >= stamp ? line.substr(stamp) : line);
    return texts;
  }

  TPendingDeletes PendingDeletes;
};

}  // namespace mailwick::testing
