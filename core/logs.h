// The six event logs: writers on any thread append time-stamped lines to an
// in-memory buffer; the main thread's timer tick moves each buffer to its
// file under "logs/" and trims the file to the configured number of days.
// The admin site counts and shows these lines, so their format binds every
// writer: LogTimestamp() then the text, no further separator.
#pragma once

#include <array>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/main_window.h"
#include "core/settings.h"

namespace mailwick {

enum class TLogName { Local, Delivery, Retrieval, Pop, Smtp, Web };

// Flushing and shutdown go through the logs in this order.
inline constexpr std::array<TLogName, 6> kAllLogs = {TLogName::Local, TLogName::Delivery, TLogName::Retrieval,
                                                     TLogName::Pop,   TLogName::Smtp,     TLogName::Web};

std::string_view LogNameText(TLogName log);  // "local", "delivery", ...
std::optional<TLogName> ParseLogName(std::string_view name);

class TLogs {
 public:
  using TClock = std::function<std::time_t()>;

  TLogs(std::string programFolder, const TSettings& settings, const TMainWindowLink& mainWindow,
        TClock clock = nullptr);

  // "YYYY-MM-DD HH:MM:SS : "
  std::string LogTimestamp() const;

  void LogLine(TLogName log, std::string_view text);
  void LogDebug(TLogName log, std::string_view text);  // only when "debug" is on
  void LogSeparator(TLogName log);                     // an empty line, no time stamp
  void LogDebugSeparator(TLogName log);

  // Main thread only (timer tick). A batch the file refuses goes back to the
  // front of the buffer, so the next flush tries it again; the failure is
  // passed on.
  void FlushLog(TLogName log);
  void WriteLogsAtShutdown();
  void AppendLogFile(TLogName log, const std::vector<std::string>& lines);
  void PurgeLogFile(TLogName log);

  std::string LogFilePath(TLogName log) const;
  std::vector<std::string> LogBufferLines(TLogName log) const;

 private:
  struct TBuffer {
    mutable std::mutex Lock;
    std::deque<std::string> Lines;
  };

  TBuffer& BufferOf(TLogName log) { return Buffers[static_cast<size_t>(log)]; }
  const TBuffer& BufferOf(TLogName log) const { return Buffers[static_cast<size_t>(log)]; }
  void Append(TLogName log, std::string line);

  const std::string Folder;
  const TSettings& Settings;
  const TMainWindowLink& MainWindow;
  TClock Clock;
  std::array<TBuffer, 6> Buffers;
};

}  // namespace mailwick
