#include "src/shell/opened_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <string_view>

#include "platform/core/log.h"
#include "platform/services/scopes.h"
#include "platform/services/small_plugins.h"

namespace kestrin::shell {
namespace sfs = std::filesystem;
namespace {

constexpr std::array<std::string_view, 4> kEditorExtensions = {"wav", "aif", "aiff", "mp3"};

bool editor_opens(const sfs::path& path) {
  std::string ext = path.extension().string();
  if (ext.size() < 2 || path.stem().empty()) return false;
  ext.erase(0, 1);
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::ranges::find(kEditorExtensions, ext) != kEditorExtensions.end();
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path of a local file:// URL (host empty or "localhost"), percent-decoded; nullopt for any
// other URL, a bad escape or an encoded NUL.
std::optional<std::string> file_url_path(std::string_view url) {
  constexpr std::string_view kScheme = "file://";
  if (url.size() < kScheme.size() ||
      !std::equal(kScheme.begin(), kScheme.end(), url.begin(),
                  [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
    return std::nullopt;
  url.remove_prefix(kScheme.size());
  if (url.starts_with("localhost/")) url.remove_prefix(9);
  if (!url.starts_with('/')) return std::nullopt;
  if (auto end = url.find_first_of("?#"); end != std::string_view::npos) url = url.substr(0, end);
  std::string out;
  for (std::size_t i = 0; i < url.size(); ++i) {
    if (url[i] != '%') {
      out.push_back(url[i]);
      continue;
    }
    if (i + 2 >= url.size()) return std::nullopt;
    int hi = hex_digit(url[i + 1]);
    int lo = hex_digit(url[i + 2]);
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// A path of a launch argument, or nullopt for an option or a URL of another scheme.
std::optional<sfs::path> argument_path(const std::string& arg, const sfs::path& cwd) {
  if (arg.empty() || arg.front() == '-' || arg.find('\0') != std::string::npos) return std::nullopt;
  if (auto local = file_url_path(arg)) return sfs::path(*local);
  // A scheme ("kestrin:", "https:") before any slash is a link, not a file.
  auto colon = arg.find(':');
  if (colon != std::string::npos && arg.find('/') > colon) return std::nullopt;
  sfs::path p(arg);
  if (p.is_relative()) {
    if (cwd.empty() || cwd.is_relative()) return std::nullopt;
    p = cwd / p;
  }
  return p.lexically_normal();
}

}  // namespace

std::vector<sfs::path> opened_sound_files(const std::vector<std::string>& args,
                                          const sfs::path& cwd) {
  std::vector<sfs::path> out;
  for (std::size_t i = 1; i < args.size() && out.size() < kMaxOpenedFiles; ++i) {
    auto path = argument_path(args[i], cwd);
    if (!path || !editor_opens(*path)) continue;
    // A link named like a sound must lead to one too: "notes.wav" pointing at a key file is
    // not handed to the page.
    auto target = services::resolve_path(*path, services::FinalLink::kFollow);
    if (!target || !editor_opens(*target)) continue;
    struct stat st {};
    if (::stat(target->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (std::ranges::find(out, *path) == out.end()) out.push_back(*path);
  }
  return out;
}

std::size_t OpenedFiles::add(AppContext& ctx, const std::vector<std::string>& args,
                             const sfs::path& cwd) {
  auto files = opened_sound_files(args, cwd);
  if (files.empty()) return 0;
  services::ScopeServices& scopes = services::scope_services(ctx);
  std::lock_guard lock(mu_);
  std::size_t added = 0;
  for (const auto& file : files) {
    // Launches the page never takes cannot grow the list without end.
    if (waiting_.size() >= kMaxOpenedFiles) break;
    scopes.picked.allow_file(file);
    waiting_.push_back(file.string());
    ++added;
  }
  log::info("app_lib", "{} file(s) handed to the program for the Sample Editor", added);
  return added;
}

std::vector<std::string> OpenedFiles::take() {
  std::lock_guard lock(mu_);
  return std::exchange(waiting_, {});
}

Plugin opened_files_plugin(std::optional<std::vector<std::string>> launch_args) {
  Plugin p;
  p.name = "opened-files";
  p.setup = [launch_args = std::move(launch_args)](AppContext& ctx) {
    auto files = std::make_shared<OpenedFiles>();
    std::error_code ec;
    sfs::path cwd = sfs::current_path(ec);
    files->add(ctx, launch_args ? *launch_args : services::own_arguments(), cwd);
    ctx.manage(std::move(files));
  };
  return p;
}

Command take_opened_files_command() {
  return Command::sync("take_opened_files", [](CommandCall& call) {
    auto files = call.ctx().try_state<OpenedFiles>();
    return Response::json(files ? Json(files->take()) : Json::array());
  });
}

}  // namespace kestrin::shell
