#include "src/shell/audio_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <set>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "platform/core/fs/no_follow.h"
#include "platform/core/os_error.h"
#include "platform/core/utf8.h"

namespace kestrin::shell {
namespace sfs = std::filesystem;
namespace {

constexpr std::array<std::string_view, 8> kAudioExtensions = {"wav",  "flac", "mp3", "ogg",
                                                              "aiff", "aif",  "m4a", "opus"};

// What the walk reached: opened following no link (so what was checked is what is read), with
// the path the page knows it by and the real one the scope was checked against.
struct Reached {
  kestrin::fs::File file;  // O_PATH
  struct stat st {};
};

// A path allowed by the scope, opened without following links: a link swapped in after the check
// is refused. nullopt for what is refused, missing or gone.
std::optional<Reached> reach(const ScopeCheck& check, const sfs::path& path) {
  auto real = check(path);
  if (!real) return std::nullopt;
  auto f = kestrin::fs::open_no_follow(*real, O_PATH);
  if (!f) return std::nullopt;
  Reached r{std::move(*f), {}};
  if (::fstat(r.file.fd(), &r.st) != 0) return std::nullopt;
  return r;
}

class Walk {
 public:
  Walk(const ScopeCheck& check, std::vector<std::string>& out, const AudioWalkLimits& limits)
      : check_(check),
        out_(out),
        limits_(limits),
        clock_(limits.clock ? limits.clock : make_system_clock()),
        deadline_(clock_->monotonic() + limits.max_time) {}

  // Walks one given folder. Each given path is collected in full, so a folder given twice (or one
  // given inside another) lists its files again, as duplicates are kept.
  std::expected<void, std::string> given(const std::string& shown, const Reached& folder) {
    walked_.clear();
    return this->folder(shown, folder);
  }

 private:
  // `shown`: the folder's path as the page gave it (through links); `folder`: it, open.
  std::expected<void, std::string> folder(const std::string& shown, const Reached& folder) {
    // Each real folder once: links that reach one folder by many routes (two per level double
    // the routes at every level) would otherwise walk it again for each route.
    if (!walked_.emplace(folder.st.st_dev, folder.st.st_ino).second) return {};
    if (auto over = past_limit(); !over) return over;
    auto names = list(shown, folder.file.fd());
    if (!names) return std::unexpected(names.error());
    for (const auto& name : *names) {
      if (auto over = past_limit(); !over) return over;
      std::string path = (sfs::path(shown) / name).string();
      // Each entry is checked by the path it is reached by, resolved: a link out of the scope
      // leads nowhere.
      auto entry = reach(check_, path);
      if (!entry) continue;
      if (S_ISDIR(entry->st.st_mode)) {
        if (auto r = this->folder(path, *entry); !r) return r;
      } else if (S_ISREG(entry->st.st_mode) && has_audio_extension(path) && valid_utf8(path)) {
        out_.push_back(std::move(path));
      }
    }
    return {};
  }

  static std::expected<std::vector<std::string>, std::string> list(const std::string& shown,
                                                                   int dir) {
    int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::unique_ptr<DIR, int (*)(DIR*)> d(fd < 0 ? nullptr : ::fdopendir(fd), ::closedir);
    if (!d) {
      const int err = errno;
      if (fd >= 0) ::close(fd);
      return std::unexpected(
          fmt::format("Failed to read directory '{}': {}", shown, os_error_text(err)));
    }
    std::vector<std::string> names;
    for (;;) {
      errno = 0;
      dirent* entry = ::readdir(d.get());
      if (!entry) {
        if (errno != 0)
          return std::unexpected(fmt::format("Failed to read entry: {}", os_error_text(errno)));
        // In name order, so the route that reaches a folder first is always the same one.
        std::sort(names.begin(), names.end());
        return names;
      }
      std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
  }

  // Counts one entry; the refusal once a bound is passed or the program ends.
  std::expected<void, std::string> past_limit() {
    if (limits_.stop && limits_.stop->load()) return std::unexpected("the program is ending");
    if (++entries_ > limits_.max_entries)
      return std::unexpected(fmt::format(
          "The folders hold more than {} entries; choose fewer folders", limits_.max_entries));
    if (clock_->monotonic() > deadline_)
      return std::unexpected(fmt::format("Looking for audio files took longer than {} s",
                                         limits_.max_time.count() / 1000));
    return {};
  }

  const ScopeCheck& check_;
  std::vector<std::string>& out_;
  const AudioWalkLimits& limits_;
  std::shared_ptr<Clock> clock_;
  std::chrono::steady_clock::time_point deadline_;
  std::size_t entries_ = 0;
  std::set<std::pair<dev_t, ino_t>> walked_;  // the folders walked for the current given path
};

}  // namespace

bool has_audio_extension(const sfs::path& path) {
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
    const std::vector<std::string>& paths, const ScopeCheck& check, const AudioWalkLimits& limits) {
  std::vector<std::string> out;
  Walk walk(check, out, limits);  // one walk: its limits span the call
  for (const auto& given : paths) {
    if (given.empty()) continue;
    auto reached = reach(check, given);
    if (!reached) continue;
    if (S_ISDIR(reached->st.st_mode)) {
      if (auto r = walk.given(given, *reached); !r) return std::unexpected(r.error());
    } else if (S_ISREG(reached->st.st_mode) && has_audio_extension(given)) {
      out.push_back(given);
    }
  }
  std::sort(out.begin(), out.end());  // std::string compares as unsigned bytes
  return out;
}

}  // namespace kestrin::shell
