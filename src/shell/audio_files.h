#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kestrin::shell {

// "wav", "flac", "mp3", "ogg", "aiff", "aif", "m4a", "opus", ignoring ASCII case. A name with no
// dot, or whose only dot is its first character (".wav"), has no extension.
bool has_audio_extension(const std::filesystem::path& path);

// The audio files among `paths` and below the folders among them (links followed; a folder
// already walked for the same given path is not walked again, so a link loop ends), sorted
// byte-wise with duplicates kept. Given paths that `allowed` refuses, that are missing or that
// are not audio files are skipped; an unreadable folder fails the whole call with its message.
std::expected<std::vector<std::string>, std::string> audio_files_from_paths(
    const std::vector<std::string>& paths,
    const std::function<bool(const std::filesystem::path&)>& allowed);

}  // namespace kestrin::shell
