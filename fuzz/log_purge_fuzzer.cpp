// Log files can be edited, truncated or damaged between runs; the purge at
// every flush reads them back. Any content must purge without failing, and
// a purge only ever drops whole lines from the start of the file.
#include <fstream>

#include "core/logs.h"
#include "core/text.h"
#include "fuzz_support.h"
#include "platform/files.h"

namespace {

// 2026-12-12 12:00:00 UTC; the seeds' stamps are around it.
constexpr std::time_t kNow = 1765540800;
constexpr int kDaysToKeep = 2;

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines = mailwick::SplitText(text, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  for (std::string& line : lines)
    if (!line.empty() && line.back() == '\r') line.pop_back();
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mailwick;
  static TMainWindowLink link;
  static const std::string folder = fuzz::ScratchFolder();
  static TSettings settings(folder, folder + "mailwick.ini", link);
  static TLogs logs(folder, settings, link, [] { return kNow; });
  static const bool configured = [] {
    TSettingsValues values;
    values.daystokeeplogs = kDaysToKeep;
    settings.SetValues(values);
    CreateFolders(folder + "logs");
    return true;
  }();
  (void)configured;

  const std::string original(fuzz::AsText(data, size));
  const std::string path = logs.LogFilePath(TLogName::Local);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << original;
  logs.PurgeLogFile(TLogName::Local);
  const std::string purged = ReadWholeFile(path);
  if (purged == original) return 0;

  const std::vector<std::string> lines = LinesOf(original);
  bool isSuffix = false;
  for (size_t start = 1; start <= lines.size() && !isSuffix; ++start) {
    std::string rest;
    for (size_t i = start; i < lines.size(); ++i) rest += lines[i] + "\r\n";
    isSuffix = rest == purged;
  }
  FUZZ_CHECK(isSuffix);
  return 0;
}
