#pragma once

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/log.h"

namespace kestrin::recovery::testing {

// A fresh folder per test, removed afterwards.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ks-recovery-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void spit(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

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
