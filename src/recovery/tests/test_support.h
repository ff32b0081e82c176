#pragma once

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/log.h"
#include "platform/core/testing/temp_dir.h"

namespace kestrin::recovery::testing {

using kestrin::testing::slurp;
using kestrin::testing::spit;
using kestrin::testing::TempDir;

// Every log line written while it lives, as "LEVEL message".
struct LogCapture {
  std::mutex mu;
  std::vector<std::string> lines;
  LogCapture() {
    log::set_sink(
        [this](const log::Record& r) {
          std::lock_guard l(mu);
          lines.push_back(std::string(log::level_name(r.level)) + " " + std::string(r.message));
        },
        log::Level::kTrace);
  }
  ~LogCapture() { log::reset_sink(); }
  std::vector<std::string> take() {
    std::lock_guard l(mu);
    return std::move(lines);
  }
};

}  // namespace kestrin::recovery::testing
