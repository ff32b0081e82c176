#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/core/clock.h"
#include "platform/core/log.h"
#include "platform/core/plugin.h"

namespace kestrin::shell {

// The process's one log file: `session.log` in the log folder, local time, Info and above.
struct SessionLogConfig {
  std::filesystem::path folder;
  std::string base_name = "session";
  log::Level level = log::Level::kInfo;
  std::uint64_t max_bytes = 5'000'000;
  // Rotated files kept; older ones are deleted, so a page that logs without end fills no disk.
  std::size_t keep_rotated = 10;
};

// "[YYYY-MM-DD][HH:MM:SS][LEVEL][target] message\n", stamped in local time.
std::string format_line(const log::Record& record);

// The file behind the sink. Past `max_bytes` it is moved to `<base>_YYYY-MM-DD_HH-MM-SS.log`
// (a file already holding that name first gets ".bak" appended) and a new one is begun; only the
// newest `keep_rotated` rotated files are kept. Each line is one append, so a crash loses no
// finished line.
class SessionLogFile {
 public:
  // Creates the folder, rotates an oversized file left by an earlier run and opens the file.
  // Throws std::system_error when the file cannot be opened.
  // `clock` names the rotated files.
  explicit SessionLogFile(SessionLogConfig config,
                          std::shared_ptr<Clock> clock = make_system_clock());
  ~SessionLogFile();
  SessionLogFile(const SessionLogFile&) = delete;
  SessionLogFile& operator=(const SessionLogFile&) = delete;

  void write(const log::Record& record);
  // Appends lines already formatted (those kept from before the file was open).
  void write_formatted(std::string_view lines);
  std::filesystem::path path() const;

 private:
  void open_locked();
  void rotate_locked();
  void prune_locked();

  SessionLogConfig config_;
  std::shared_ptr<Clock> clock_;
  std::mutex mu_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Log configuration at start-up: lines are kept in memory (warnings and errors also go to
// standard error) until the session log is opened, so early set-up lines are not lost and a
// second launch, which ends before that, never touches the running instance's file.
void begin_session_log(log::Level level = log::Level::kInfo);
// Opens the file, writes the kept lines into it and makes it the process's log sink. On failure
// logging stays on standard error and the failure is logged there.
void open_session_log(const SessionLogConfig& config);
// The logging plugin: its set-up opens `session.log` in the application's log folder.
Plugin session_log_plugin();

// Async-signal-safe: appends one ERROR line to the open session log (nothing when none is open).
void write_fatal_log_line(const char* target, const char* message, std::size_t length);

}  // namespace kestrin::shell
