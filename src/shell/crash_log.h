#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <source_location>
#include <string>
#include <string_view>

#include "platform/core/app_folders.h"
#include "platform/core/response.h"

namespace kestrin::shell {

// The crash log: `ks-panics.jsonl` in the maker's folder of the user's data folder
// ($XDG_DATA_HOME or ~/.local/share, then "Vantorel"), outside the application's own folders so
// that clearing those keeps it. One compact JSON object per line: message, thread, ts.
inline constexpr std::uint64_t kPanicLogCap = 65'536;
inline constexpr std::size_t kPanicMessageChars = 1'000;

std::expected<std::filesystem::path, std::string> panic_log_path(const AppFolders::Env& env);

// Installs the one fatal path for the life of the process: std::set_terminate and handlers for
// SIGSEGV, SIGABRT, SIGBUS, SIGFPE and SIGILL. Each records the crash ("PANIC: …" in the session
// log, one line in the crash log, the text on standard error) and then hands over to what was
// installed before. Reads HOME, USERPROFILE and XDG_DATA_HOME now: a signal handler cannot.
void install_crash_hook();

// A fatal error: recorded like any crash, then the process aborts.
[[noreturn]] void panic(std::string_view message,
                        std::source_location where = std::source_location::current());

// Records a crash given its display text ("panicked at <where>:\n<message>") on the calling
// thread, as the fatal path does, without ending the process: the caller ends it at once.
void record_panic(std::string_view display_text);

// One crash-log line (with its line feed) for a crash's display text: the text cut to its first
// 1,000 characters (invalid UTF-8 replaced), then every occurrence of `home` and of
// `userprofile` (each only when at least 2 bytes long) masked as "~". Async-signal-safe; returns
// the length written to `out`, 0 when it does not fit.
std::size_t format_panic_line(char* out, std::size_t capacity, const char* display,
                              std::size_t display_length, const char* thread, std::uint64_t ts,
                              const char* home, const char* userprofile);

// Appends `line` unless the file is already longer than the cap; creates the folders (0777) and
// the file (0666) as needed. Async-signal-safe; false when nothing was written.
bool append_panic_line(const char* path, const char* line, std::size_t length);

// The commands: the last ten parsed lines, and deleting the file. Errors are plain strings.
Response read_native_panics(const AppFolders::Env& env);
Response clear_native_panics(const AppFolders::Env& env);

}  // namespace kestrin::shell
