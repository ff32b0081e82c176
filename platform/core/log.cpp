#include "platform/core/log.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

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
  std::string target = escape_line_breaks(r.target), message = escape_line_breaks(r.message);
  std::fprintf(stderr, "[%.*s][%.*s] %.*s\n", static_cast<int>(level_name(r.level).size()),
               level_name(r.level).data(), static_cast<int>(target.size()), target.data(),
               static_cast<int>(message.size()), message.data());
}

// The escape for the line break starting at text[i], and its length in bytes; nullptr if none.
const char* line_break_at(std::string_view text, std::size_t i, std::size_t& length) {
  length = 1;
  switch (text[i]) {
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\v':
      return "\\v";
    case '\f':
      return "\\f";
    default:
      break;
  }
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  if (byte(i) == 0xC2 && i + 1 < text.size() && byte(i + 1) == 0x85) {
    length = 2;
    return "\\u0085";
  }
  if (byte(i) == 0xE2 && i + 2 < text.size() && byte(i + 1) == 0x80 &&
      (byte(i + 2) == 0xA8 || byte(i + 2) == 0xA9)) {
    length = 3;
    return byte(i + 2) == 0xA8 ? "\\u2028" : "\\u2029";
  }
  return nullptr;
}

}  // namespace

std::size_t escape_line_breaks(std::string_view text, char* out, std::size_t cap) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 1;
    const char* escape = line_break_at(text, i, length);
    if (escape) {
      std::size_t e = 0;
      while (escape[e] != '\0') ++e;
      if (n + e > cap) break;
      for (std::size_t k = 0; k < e; ++k) out[n++] = escape[k];
    } else {
      if (n + 1 > cap) break;
      out[n++] = text[i];
    }
    i += length;
  }
  return n;
}

std::string escape_line_breaks(std::string_view text) {
  std::string out(text.size() * 6, '\0');  // no escape is longer than six bytes per byte
  out.resize(escape_line_breaks(text, out.data(), out.size()));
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
  if (!enabled(level)) return;
  auto& s = state();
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
