#pragma once
// The separation command and the model commands as the application runs them: the measured
// separation (elapsed time and peak resident memory around the engine's job, the split recorded
// for reopening afterwards) and the replies of import, delete and download.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/core/app_context.h"
#include "platform/core/args.h"
#include "platform/core/json.h"
#include "src/stems/env.h"

namespace kestrin::stems {

// The arguments of `stems_separate`, read on the main thread so a malformed one is the bridge's
// invalid-argument error.
struct SeparateArgs {
  std::string source_path;
  std::filesystem::path source;  // the checked path the source names
  std::string job_id;
  std::optional<std::size_t> threads;
  std::optional<std::string> model;
  std::optional<double> start_seconds;
  std::optional<double> end_seconds;
  std::optional<std::string> display_name;
  std::optional<std::uint16_t> bit_depth;
};
SeparateArgs read_separate_args(const Args& args);

// The `MeasuredManifest`, or the `{code, message}` failure. Blocking: runs on the pool.
std::expected<Json, Json> separate_measured(AppContext& app, const Env& env,
                                            const SeparateArgs& args);

}  // namespace kestrin::stems
