#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include <fmt/format.h>

namespace kestrin::log {

enum class Level { kTrace = 0, kDebug = 1, kInfo = 2, kWarn = 3, kError = 4 };

std::string_view level_name(Level level);  // "TRACE" … "ERROR"

struct Record {
  Level level;
  std::string_view target;  // module path, e.g. "kestrin::library"
  std::string_view message;
  std::chrono::system_clock::time_point time;
};

// A logged field (a page's text, a path in an error) may hold line breaks, which would start a
// forged line of its own in a log file, or terminal controls (ESC), NUL and direction overrides,
// which make a line read as something else. Each control character (`is_control_character`)
// becomes an escape: "\n", "\r", "\t", "\v", "\f", or "\u" and four hex digits ("\u001b",
// "\u2028"). Writes at most `cap` bytes to `out` (never a cut escape) and returns how many;
// async-signal-safe, for the fatal path.
std::size_t escape_controls(std::string_view text, char* out, std::size_t cap);
std::string escape_controls(std::string_view text);

// The process has one sink; the shell installs the session log file at start-up. Until then
// warnings and errors go to standard error.
using Sink = std::function<void(const Record&)>;
void set_sink(Sink sink, Level min_level);
void reset_sink();
bool enabled(Level level);
void write(Level level, std::string_view target, std::string_view message);

template <class... A>
void at(Level level, std::string_view target, fmt::format_string<A...> f, A&&... args) {
  if (enabled(level)) write(level, target, fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void trace(std::string_view t, fmt::format_string<A...> f, A&&... a) {
  at(Level::kTrace, t, f, std::forward<A>(a)...);
}
template <class... A>
void debug(std::string_view t, fmt::format_string<A...> f, A&&... a) {
  at(Level::kDebug, t, f, std::forward<A>(a)...);
}
template <class... A>
void info(std::string_view t, fmt::format_string<A...> f, A&&... a) {
  at(Level::kInfo, t, f, std::forward<A>(a)...);
}
template <class... A>
void warn(std::string_view t, fmt::format_string<A...> f, A&&... a) {
  at(Level::kWarn, t, f, std::forward<A>(a)...);
}
template <class... A>
void error(std::string_view t, fmt::format_string<A...> f, A&&... a) {
  at(Level::kError, t, f, std::forward<A>(a)...);
}

}  // namespace kestrin::log
