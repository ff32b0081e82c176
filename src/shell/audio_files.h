#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrin::shell {

// "wav", "flac", "mp3", "ogg", "aiff", "aif", "m4a", "opus", ignoring ASCII case. A name with no
// dot, or whose only dot is its first character (".wav"), has no extension.
bool has_audio_extension(const std::filesystem::path& path);

// The scope's answer for a path: the path with its links resolved when it may be reached,
// nullopt when not.
using ScopeCheck =
    std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)>;

// The audio files among `paths` and below the folders among them, sorted byte-wise with
// duplicates kept. Links are followed; every given path and everything the walk reaches is
// checked against `check` by its resolved path and opened following no further link, so a link
// out of the scope, or one swapped in meanwhile, leads nowhere. Only the folders being walked
// guard against loops: a folder reached by two routes is listed twice. Refused, missing and
// non-audio paths are skipped; an unreadable folder fails the whole call with its message.
std::expected<std::vector<std::string>, std::string> audio_files_from_paths(
    const std::vector<std::string>& paths, const ScopeCheck& check);

}  // namespace kestrin::shell
