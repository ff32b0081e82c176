#include "src/shell/audio_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <set>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "platform/core/os_error.h"
#include "platform/core/utf8.h"

namespace kestrin::shell {
namespace fs = std::filesystem;
namespace {

constexpr std::array<std::string_view, 8> kAudioExtensions = {"wav",  "flac", "mp3", "ogg",
                                                              "aiff", "aif",  "m4a", "opus"};

using Visited = std::set<std::pair<dev_t, ino_t>>;

std::expected<void, std::string> collect(const std::string& folder, Visited& visited,
                                         std::vector<std::string>& out) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0 && !visited.insert({st.st_dev, st.st_ino}).second)
    return {};  // reached again through a link: walking it twice could loop for ever
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir)
    return std::unexpected(
        fmt::format("Failed to read directory '{}': {}", folder, os_error_text(errno)));
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0)
        return std::unexpected(fmt::format("Failed to read entry: {}", os_error_text(errno)));
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = (fs::path(folder) / name).string();
    struct stat es {};
    if (::stat(path.c_str(), &es) != 0) continue;  // a dangling link is neither
    if (S_ISDIR(es.st_mode)) {
      if (auto r = collect(path, visited, out); !r) return r;
    } else if (S_ISREG(es.st_mode) && has_audio_extension(path) && valid_utf8(path)) {
      out.push_back(std::move(path));
    }
  }
  return {};
}

}  // namespace

bool has_audio_extension(const fs::path& path) {
  std::string name = path.filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string_view ext = std::string_view(name).substr(dot + 1);
  if (!valid_utf8(ext)) return false;
  return std::any_of(kAudioExtensions.begin(), kAudioExtensions.end(), [&](std::string_view e) {
    return std::equal(ext.begin(), ext.end(), e.begin(), e.end(), [](char a, char b) {
      if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
      return a == b;
    });
  });
}

std::expected<std::vector<std::string>, std::string> audio_files_from_paths(
    const std::vector<std::string>& paths, const std::function<bool(const fs::path&)>& allowed) {
  std::vector<std::string> out;
  for (const auto& given : paths) {
    if (given.empty() || !allowed(fs::path(given))) continue;
    struct stat st {};
    if (::stat(given.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      Visited visited;
      if (auto r = collect(given, visited, out); !r) return std::unexpected(r.error());
    } else if (S_ISREG(st.st_mode) && has_audio_extension(given)) {
      out.push_back(given);
    }
  }
  std::sort(out.begin(), out.end());  // std::string compares as unsigned bytes
  return out;
}

}  // namespace kestrin::shell
