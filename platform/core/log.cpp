#include "platform/core/log.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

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
  std::fprintf(stderr, "[%.*s][%.*s] %.*s\n", static_cast<int>(level_name(r.level).size()),
               level_name(r.level).data(), static_cast<int>(r.target.size()), r.target.data(),
               static_cast<int>(r.message.size()), r.message.data());
}

}  // namespace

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
