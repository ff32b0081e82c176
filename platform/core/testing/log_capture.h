#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/log.h"

namespace kestrin::testing {

// Collects the log lines written while it lives. Workers may log while the test reads, so the
// lines are guarded and handed out as copies.
class LogCapture {
 public:
  struct Line {
    log::Level level;
    std::string target;
    std::string message;
  };

  explicit LogCapture(log::Level min_level = log::Level::kInfo) {
    log::set_sink(
        [shared = shared_](const log::Record& r) {
          std::lock_guard lock(shared->mu);
          shared->lines.push_back({r.level, std::string(r.target), std::string(r.message)});
        },
        min_level);
  }
  ~LogCapture() { log::reset_sink(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Line> lines() const {
    std::lock_guard lock(shared_->mu);
    return shared_->lines;
  }

  // Every line as "LEVEL message", or "LEVEL target message", in the order written.
  std::vector<std::string> texts(bool with_target = false) const {
    std::vector<std::string> out;
    for (const auto& l : lines()) {
      std::string text(log::level_name(l.level));
      if (with_target) text += " " + l.target;
      out.push_back(text + " " + l.message);
    }
    return out;
  }

  std::vector<std::string> messages(log::Level level) const {
    std::vector<std::string> out;
    for (const auto& l : lines())
      if (l.level == level) out.push_back(l.message);
    return out;
  }

  void clear() {
    std::lock_guard lock(shared_->mu);
    shared_->lines.clear();
  }

 private:
  struct Shared {
    std::mutex mu;
    std::vector<Line> lines;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace kestrin::testing
