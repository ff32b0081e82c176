/*
 * Gives tests a throwaway folder and helpers that read or write a whole file in one call.
 */
#pragma once

#include <stdlib.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kestrin::shell::testing {

// A fresh folder removed at the end of the test.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kestrin-shell-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X characters, so it needs a buffer it may
    // change.
    path = mkdtemp(pattern.data());
  }
  ~TempDir() {
    // With an error code, a failed removal is ignored instead of throwing from the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path operator/(const std::string& name) const { return path / name; }
};

// A file that can't be opened reads as an empty string.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void spit(const std::filesystem::path& p, const std::string& content) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

}  // namespace kestrin::shell::testing
