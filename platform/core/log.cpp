/*
 * Filters log records by level and hands them to one process-wide sink, or to standard error when
 * none is installed. The sink and the level threshold share one state: the level is atomic, so a
 * disabled record is dropped without a lock, while the sink is swapped and copied under the mutex.
 * The standard error path escapes control characters in the target and message first; an installed
 * sink receives both as they came.
 */
#include "platform/core/log.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "platform/core/utf8.h"

namespace kestrin::log {
namespace {

struct State {
  std::mutex mu;
  std::shared_ptr<const Sink> sink;
  std::atomic<int> min_level{static_cast<int>(Level::kWarn)};
};

State& state() {
  static State* s = new State();  // never destroyed: threads may log during exit
  return *s;
}

void stderr_sink(const Record& r) {
  std::string target = escape_controls(r.target), message = escape_controls(r.message);
  std::fprintf(stderr, "[%.*s][%.*s] %.*s\n", static_cast<int>(level_name(r.level).size()),
               level_name(r.level).data(), static_cast<int>(target.size()), target.data(),
               static_cast<int>(message.size()), message.data());
}

// The escape of one control character: a named one or "\u" and four hex digits.
std::size_t control_escape(std::uint32_t cp, char (&out)[7]) {
  const char* named = cp == '\n'   ? "\\n"
                      : cp == '\r' ? "\\r"
                      : cp == '\t' ? "\\t"
                      : cp == '\v' ? "\\v"
                      : cp == '\f' ? "\\f"
                                   : nullptr;
  if (named) {
    out[0] = named[0];
    out[1] = named[1];
    return 2;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out[0] = '\\';
  out[1] = 'u';
  for (int k = 0; k < 4; ++k) out[2 + k] = kHex[(cp >> (12 - 4 * k)) & 0xF];
  return 6;
}

}  // namespace

std::size_t escape_controls(std::string_view text, char* out, std::size_t cap) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t cp = 0;
    std::size_t length = utf8_sequence(text, i, cp);
    if (length > 0 && is_control_character(cp)) {
      char escape[7];
      const std::size_t e = control_escape(cp, escape);
      // Stops before an escape that would not fit whole: with cap 5, a leading ESC needs 6 bytes,
      // so nothing is written and no later text is tried.
      if (n + e > cap) break;
      for (std::size_t k = 0; k < e; ++k) out[n++] = escape[k];
    } else {
      if (length == 0) length = 1;  // an ill-formed byte is kept as it is
      if (n + length > cap) break;
      for (std::size_t k = 0; k < length; ++k) out[n++] = text[i + k];
    }
    i += length;
  }
  return n;
}

std::string escape_controls(std::string_view text) {
  std::string out(text.size() * 6, '\0');  // no escape is longer than six bytes per byte
  out.resize(escape_controls(text, out.data(), out.size()));
  return out;
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::kTrace:
      return "TRACE";
    case Level::kDebug:
      return "DEBUG";
    case Level::kInfo:
      return "INFO";
    case Level::kWarn:
      return "WARN";
    case Level::kError:
      return "ERROR";
  }
  return "INFO";
}

void set_sink(Sink sink, Level min_level) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  s.sink = std::make_shared<const Sink>(std::move(sink));
  s.min_level = static_cast<int>(min_level);
}

void reset_sink() {
  auto& s = state();
  std::lock_guard lock(s.mu);
  s.sink.reset();
  s.min_level = static_cast<int>(Level::kWarn);
}

bool enabled(Level level) {
  return static_cast<int>(level) >= state().min_level.load();
}

void write(Level level, std::string_view target, std::string_view message) {
  // Repeated here for callers that reach write without going through at.
  if (!enabled(level)) return;
  auto& s = state();
  // A counted copy, so that set_sink or reset_sink on another thread can't destroy the sink while
  // it is being called. The call itself runs unlocked, so a sink that calls back into this log
  // doesn't deadlock on mu.
  std::shared_ptr<const Sink> sink;
  {
    std::lock_guard lock(s.mu);
    sink = s.sink;
  }
  Record r{level, target, message, std::chrono::system_clock::now()};
  if (sink) {
    (*sink)(r);
  } else {
    stderr_sink(r);
  }
}

}  // namespace kestrin::log
