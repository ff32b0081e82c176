#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/clock.h"

namespace kestrin::shell {

// "wav", "flac", "mp3", "ogg", "aiff", "aif", "m4a", "opus", ignoring ASCII case. A name with no
// dot, or whose only dot is its first character (".wav"), has no extension.
bool has_audio_extension(const std::filesystem::path& path);

// The scope's answer for a path: the path with its links resolved when it may be reached,
// nullopt when not.
using ScopeCheck =
    std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)>;

// How much one call may walk. A folder of links can reach the same folders again and again, and a
// huge tree can take for ever: the walk stops at whichever bound comes first.
struct AudioWalkLimits {
  std::size_t max_entries = 200'000;  // folder entries looked at, over the whole call
  std::chrono::milliseconds max_time{20'000};
  std::shared_ptr<Clock> clock;             // monotonic time; none: the system's
  const std::atomic<bool>* stop = nullptr;  // set when the program ends
};

// The audio files among `paths` and below the folders among them, sorted byte-wise with
// duplicates kept. Links are followed; every given path and everything the walk reaches is
// checked against `check` by its resolved path and opened following no further link, so a link
// out of the scope, or one swapped in meanwhile, leads nowhere. Below each given folder, each real
// folder is walked once, by the first route that reaches it. Refused, missing and non-audio paths
// are skipped; an unreadable folder, or a walk past a limit, fails the whole call with its message.
std::expected<std::vector<std::string>, std::string> audio_files_from_paths(
    const std::vector<std::string>& paths, const ScopeCheck& check,
    const AudioWalkLimits& limits = {});

}  // namespace kestrin::shell
