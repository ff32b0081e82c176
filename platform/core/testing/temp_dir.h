#pragma once

// Temporary folders and whole-file helpers for tests of every area. Header-only, so tests of
// libraries that do not link the core can use it too.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::testing {

// Where race tests make their folders: in memory (/dev/shm) where there is such a folder, since
// their thousands of creations and removals can take milliseconds each on a busy disk.
inline std::filesystem::path memory_folder() {
  std::error_code ec;
  if (std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK | X_OK) == 0)
    return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

// A fresh folder under the system's temporary folder (or under `base`), removed with everything
// in it.
class TempDir {
 public:
  TempDir() : path(make(std::filesystem::temp_directory_path())) {}
  explicit TempDir(const std::filesystem::path& base) : path(make(base)) {}
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Resolved through links, so tests compare against what path checks answer.
  const std::filesystem::path path;

  std::filesystem::path operator/(const std::string& rel) const { return path / rel; }
  std::string file(const std::string& rel) const { return (path / rel).string(); }

  // Writes a file, creating its folders.
  std::filesystem::path write(const std::string& rel, std::string_view content) const;

 private:
  static std::filesystem::path make(const std::filesystem::path& base) {
    std::string templ = (base / "kestrin-test-XXXXXX").string();
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    return std::filesystem::canonical(templ);
  }
};

// The whole file; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file's content, creating its folders.
inline void spit(const std::filesystem::path& p, std::string_view bytes) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::filesystem::path TempDir::write(const std::string& rel,
                                            std::string_view content) const {
  auto p = path / rel;
  spit(p, content);
  return p;
}

// Names in a folder, sorted (empty when it does not exist).
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec);
       !ec && it != std::filesystem::directory_iterator(); ++it)
    out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace kestrin::testing
