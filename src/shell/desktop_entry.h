#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "platform/core/app_folders.h"
#include "platform/core/fs/fs.h"

namespace kestrin::shell {

// The sound types a file manager may offer to open with the program, and its own link scheme.
inline constexpr std::string_view kDesktopMimeTypes =
    "x-scheme-handler/kestrin;audio/wav;audio/x-wav;audio/vnd.wave;audio/aiff;audio/x-aiff;"
    "audio/mpeg;audio/mp3;";

// The desktop entry of the program at `program`, which file managers read to offer "Open With
// Kestrin" for sound files (each passed as an argument, `%U`) and to hand it kestrin: links.
// nullopt for a path a desktop entry cannot name (a control character in it).
std::optional<std::string> desktop_entry_text(const std::filesystem::path& program);

// What `install_desktop_entry` did.
enum class DesktopEntryOutcome { kWritten, kAlreadyCurrent, kSystemEntry, kRemoved };

// Makes the running program the one its user's desktop opens sound files and links with:
// writes `app.kestrin.desktop.desktop` under the user's applications folder ($XDG_DATA_HOME, else
// ~/.local/share) when it is missing or names another program (a build moved or rebuilt
// elsewhere), durably. When an installed copy of the program has its own entry in a system
// applications folder ($XDG_DATA_DIRS), that one is left to serve and an entry this step wrote
// earlier is removed, so it cannot shadow it.
std::expected<DesktopEntryOutcome, std::string> install_desktop_entry(
    fs::Fs& disk, const AppFolders::Env& env, const std::filesystem::path& program);

}  // namespace kestrin::shell
