/*
 * Builds the desktop entry that launches a given program path and keeps the user's copy of it in
 * step. The installer reads the user's entry first, then looks for a system-wide one of the same
 * name, and only without one compares, creates or rewrites its own. A marker line in the text
 * decides whether an existing entry may be replaced or removed.
 */
#include "src/shell/desktop_entry.h"

#include <fcntl.h>

#include <sstream>
#include <string_view>

#include <fmt/format.h>

#include "platform/core/fs/durable.h"
#include "platform/core/os_error.h"

namespace kestrin::shell {
namespace stdfs = std::filesystem;
namespace {

// The user's and the system's entries share this file name, which is why one can shadow the other.
constexpr std::string_view kEntryName = "app.kestrin.desktop.desktop";
// Marks an entry this step wrote, so it may be replaced or removed later.
constexpr std::string_view kGeneratedKey = "X-Kestrin-Generated=true";

// The program path as one quoted argument of an Exec key: the characters the quoting rules name
// escaped with a backslash, then the string rules applied (backslash doubled), `%` doubled.
std::optional<std::string> exec_argument(const std::string& path) {
  // A path /opt/a$b is first quoted as "/opt/a\$b" and then written as "/opt/a\\$b"; a backslash
  // in the path ends up as four.
  std::string quoted = "\"";
  for (char c : path) {
    // A line feed, for one, would end the Exec line early.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '%')
      out += "%%";
    else
      out += c;
  }
  return out;
}

// A variable set to an empty string counts as unset.
std::string env_or(const AppFolders::Env& env, std::string_view name, std::string fallback) {
  auto v = env(name);
  return v && !v->empty() ? *v : fallback;
}

}  // namespace

std::optional<std::string> desktop_entry_text(const stdfs::path& program) {
  auto exec = exec_argument(program.string());
  if (!exec) return std::nullopt;
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Kestrin\n"
      "Comment=Companion for the EP-133 K.O. II, EP-1320 Medieval and EP-40 Riddim samplers\n"
      "Exec={} %U\n"
      "Icon=app.kestrin.desktop\n"
      "Terminal=false\n"
      "Categories=AudioVideo;Audio;\n"
      "MimeType={}\n"
      "{}\n",
      *exec, kDesktopMimeTypes, kGeneratedKey);
}

std::expected<DesktopEntryOutcome, std::string> install_desktop_entry(fs::Fs& disk,
                                                                      const AppFolders::Env& env,
                                                                      const stdfs::path& program) {
  auto home = env("HOME");
  stdfs::path data_home = env_or(env, "XDG_DATA_HOME", home ? *home + "/.local/share" : "");
  // Empty here means neither variable gave a folder. A relative XDG_DATA_HOME is an error, with no
  // fallback to HOME.
  if (data_home.empty() || data_home.is_relative())
    return std::unexpected("no folder for the user's applications");
  const stdfs::path folder = data_home / "applications";
  const stdfs::path target = folder / kEntryName;
  auto current = fs::read_file(disk, target, O_NOFOLLOW, 64 * 1024);
  const bool ours = current && current->find(kGeneratedKey) != std::string::npos;

  std::istringstream dirs(env_or(env, "XDG_DATA_DIRS", "/usr/local/share:/usr/share"));
  for (std::string dir; std::getline(dirs, dir, ':');) {
    // The user's own folder may be listed too; without this check their entry would pass for a
    // system one.
    if (dir.empty() || stdfs::path(dir).is_relative() || stdfs::path(dir) == data_home) continue;
    if (!disk.stat(stdfs::path(dir) / "applications" / kEntryName)) continue;
    // The first system entry found settles the outcome, and a user entry without the marker stays
    // in place.
    if (!ours) return DesktopEntryOutcome::kSystemEntry;
    if (auto removed = fs::remove_durable(disk, target); !removed)
      return std::unexpected(os_error_text(removed.error().code));
    return DesktopEntryOutcome::kRemoved;
  }
  auto text = desktop_entry_text(program);
  if (!text) return std::unexpected("the program's path cannot be named in a desktop entry");
  // After a move the Exec line differs, so a marked entry falls through both checks and is
  // rewritten.
  if (current && *current == *text) return DesktopEntryOutcome::kAlreadyCurrent;
  // An entry the user wrote themselves is theirs.
  if (current && !ours) return DesktopEntryOutcome::kAlreadyCurrent;
  if (auto made = fs::create_dirs(disk, folder); !made)
    return std::unexpected(os_error_text(made.error().code));
  if (auto written =
          fs::write_durable(disk, folder, kEntryName, *text, std::string(kEntryName) + ".tmp");
      !written)
    return std::unexpected(os_error_text(written.error().code));
  return DesktopEntryOutcome::kWritten;
}

}  // namespace kestrin::shell
