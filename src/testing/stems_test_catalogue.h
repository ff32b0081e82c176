#pragma once
// The headless host's stem set-up for end-to-end tests that download a splitter pack: the
// catalogue read from a file instead of the one compiled in, and downloads over plain HTTP that
// reach only this machine's loopback addresses. The desktop program never links this.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "src/stems/env.h"

namespace kestrin::testing {

// The system's stem set-up with the catalogue of `catalogue_file` (at most 1 MiB, read strictly)
// and loopback-only plain HTTP downloads; the size and digest checks of a download are kept.
std::expected<std::shared_ptr<const stems::Env>, std::string> loopback_stems_env(
    const std::filesystem::path& catalogue_file);

}  // namespace kestrin::testing
