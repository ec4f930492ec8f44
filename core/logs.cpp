/*
 * Buffers log lines per log, each behind its own mutex, so any thread can write without touching
 * the disk. FlushLog first trims the file of lines older than the configured number of days, then
 * moves the whole buffer into one appended write, and puts the lines back if that write fails.
 * WriteLogsAtShutdown appends every buffer without trimming and swallows failures. Every time
 * stamp comes from Clock, which the constructor sets to std::time unless one is given.
 */
#include "core/logs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/text.h"
#include "platform/file_error.h"
#include "platform/files.h"
#include "platform/log_timestamp.h"

namespace mailwick {

namespace {

// Indexed by the enum's value, so the order must match TLogName: Local is 0 and maps to "local".
constexpr std::array<std::string_view, 6> kLogNames = {"local", "delivery", "retrieval", "pop", "smtp", "web"};
constexpr std::time_t kSecondsPerDay = 24 * 60 * 60;

}  // namespace

std::string_view LogNameText(TLogName log) { return kLogNames[static_cast<size_t>(log)]; }

std::optional<TLogName> ParseLogName(std::string_view name) {
  for (TLogName log : kAllLogs)
    if (LogNameText(log) == name) return log;
  return std::nullopt;
}

// An empty clock is replaced by std::time, so Clock() can always be called.
TLogs::TLogs(std::string programFolder, const TSettings& settings, const TMainWindowLink& mainWindow, TClock clock)
    : Folder(std::move(programFolder)),
      Settings(settings),
      MainWindow(mainWindow),
      Clock(clock ? std::move(clock) : TClock([] { return std::time(nullptr); })) {}

std::string TLogs::LogTimestamp() const {
  return FormatLogTimestamp(Clock());
}

void TLogs::Append(TLogName log, std::string line) {
  TBuffer& buffer = BufferOf(log);
  std::lock_guard guard(buffer.Lock);
  buffer.Lines.push_back(std::move(line));
}

void TLogs::LogLine(TLogName log, std::string_view text) { Append(log, LogTimestamp() + std::string(text)); }

void TLogs::LogDebug(TLogName log, std::string_view text) {
  if (Settings.Debug()) LogLine(log, text);
}

void TLogs::LogSeparator(TLogName log) { Append(log, ""); }

void TLogs::LogDebugSeparator(TLogName log) {
  if (Settings.Debug()) LogSeparator(log);
}

std::string TLogs::LogFilePath(TLogName log) const {
  // Folder is joined without a separator, so it must already end in '/'; the local log lands at
  // Folder + "logs/local.log".
  return Folder + "logs/" + std::string(LogNameText(log)) + ".log";
}

std::vector<std::string> TLogs::LogBufferLines(TLogName log) const {
  const TBuffer& buffer = BufferOf(log);
  std::lock_guard guard(buffer.Lock);
  return {buffer.Lines.begin(), buffer.Lines.end()};
}

void TLogs::AppendLogFile(TLogName log, const std::vector<std::string>& lines) {
  CreateFolders(Folder + "logs");
  const std::string path = LogFilePath(log);
  // O_APPEND puts each write at the current end of the file; O_CREAT makes a missing log file,
  // even for an empty batch.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) ThrowFileError(path);
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  size_t written = 0;
  // write may accept fewer bytes than asked, so the loop resumes where it stopped; EINTR simply
  // retries.
  while (written < bytes.size()) {
    ssize_t put = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (put < 0) {
      if (errno == EINTR) continue;
      // errno is saved before close, which may overwrite it.
      int saved = errno;
      ::close(fd);
      ThrowFileError(path, saved);
    }
    written += static_cast<size_t>(put);
  }
  ::close(fd);
}

void TLogs::PurgeLogFile(TLogName log) {
  const std::string path = LogFilePath(log);
  auto content = TryReadWholeFile(path);
  if (!content) return;
  std::vector<std::string> lines = SplitText(*content, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();  // the final line end
  for (std::string& line : lines)
    if (!line.empty() && line.back() == '\r') line.pop_back();

  // With daystokeeplogs 7 the cut-off is 604800 seconds before now; stamped lines at or before it
  // are removed.
  const std::time_t cutOff = Clock() - static_cast<std::time_t>(Settings.Values().daystokeeplogs) * kSecondsPerDay;
  size_t removed = 0;
  while (removed < lines.size()) {
    const std::string& line = lines[removed];
    size_t space = line.find(' ');
    // A stamped line reads "date time : text", so the first space splits the date from the time
    // and " : " ends the time.
    size_t separator = space == std::string::npos ? std::string::npos : line.find(" : ", space);
    if (separator == std::string::npos) {  // no time stamp: separator lines and strays
      ++removed;
      continue;
    }
    auto stamp = ParseLogDateTime(std::string_view(line).substr(0, space),
                                  std::string_view(line).substr(space + 1, separator - space - 1));
    if (!stamp) return;  // an unreadable stamp leaves the file as it is
    // Only a leading run is removed: the first line newer than the cut-off keeps itself and
    // everything after it, even older lines further on.
    if (*stamp > cutOff) break;
    ++removed;
  }
  // A file with nothing to trim is not rewritten.
  if (removed == 0) return;
  std::string rest;
  for (size_t i = removed; i < lines.size(); ++i) rest += lines[i] + "\r\n";
  WriteFileDurably(path, rest, TWriteMode::Replace);
}

void TLogs::FlushLog(TLogName log) {
  // Trimming comes before the buffer is taken, so a purge failure leaves the buffer as it was.
  PurgeLogFile(log);
  std::vector<std::string> batch;
  {
    TBuffer& buffer = BufferOf(log);
    std::lock_guard guard(buffer.Lock);
    if (buffer.Lines.empty()) return;
    batch.assign(std::make_move_iterator(buffer.Lines.begin()), std::make_move_iterator(buffer.Lines.end()));
    buffer.Lines.clear();
  }
  // Only these lines go back on failure; the debug "Log flushed." line is dropped.
  const size_t taken = batch.size();
  if (Settings.Debug()) batch.push_back(LogTimestamp() + "Log flushed.");
  try {
    AppendLogFile(log, batch);
  } catch (...) {
    TBuffer& buffer = BufferOf(log);
    std::lock_guard guard(buffer.Lock);
    // Inserting at the front keeps the failed lines ahead of any written since, in their first
    // order.
    buffer.Lines.insert(buffer.Lines.begin(), std::make_move_iterator(batch.begin()),
                        std::make_move_iterator(batch.begin() + static_cast<std::ptrdiff_t>(taken)));
    throw;
  }
}

void TLogs::WriteLogsAtShutdown() {
  MainWindow.SetTrayState(TTrayState::Busy);
  for (TLogName log : kAllLogs) {
    std::vector<std::string> batch;
    {
      TBuffer& buffer = BufferOf(log);
      std::lock_guard guard(buffer.Lock);
      batch.assign(buffer.Lines.begin(), buffer.Lines.end());
      buffer.Lines.clear();
    }
    if (Settings.Debug()) batch.push_back(LogTimestamp() + "Shutting down.");
    try {
      // Every log is appended to even when its buffer is empty, which at least creates its file.
      AppendLogFile(log, batch);
    } catch (...) {
      // Quitting goes on: one unwritable log must not keep the others from their files.
    }
  }
  MainWindow.SetTrayState(TTrayState::Idle);
}

}  // namespace mailwick
