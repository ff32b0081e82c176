/*
 * Installs a log sink that stores a copy of each line under a mutex, so a test can read the
 * messages of one level while other threads still log.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/core/log.h"

namespace kestrin::midi::testing {

// Collects the log lines written while it lives.
class LogCapture {
 public:
  struct Line {
    log::Level level;
    std::string target;
    std::string message;
  };

  LogCapture() {
    log::set_sink(
        [this](const log::Record& r) {
          std::lock_guard lock(mu_);
          lines_.push_back({r.level, std::string(r.target), std::string(r.message)});
        },
        log::Level::kInfo);
  }
  // The sink holds a pointer to this object, so it is removed before the members it writes to are
  // destroyed.
  ~LogCapture() { log::reset_sink(); }

  std::vector<std::string> messages(log::Level level) const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& l : lines_) {
      if (l.level == level) out.push_back(l.message);
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Line> lines_;
};

}  // namespace kestrin::midi::testing
