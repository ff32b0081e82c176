#pragma once
// One separation job inside its folder: `input.wav` prepared from the source, the stems made by
// the backend (or the external program), checked, and described by `manifest.json`. After the
// reply, `record_split` makes the finished folder reopenable and prunes the other splits.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/stem-engine/context.h"
#include "lib/stem-engine/input.h"

namespace vantorel_stem_engine {

inline constexpr char kManifestFileName[] = "manifest.json";
inline constexpr char kInputFileName[] = "input.wav";
inline constexpr std::uint64_t kMinStemBytes = 1024;  // a stem this small or smaller is missing

struct StemPath {
  std::string path;  // the stem file's full path
  std::string key;
};

struct StemsManifest {
  std::string source_name;
  std::string model;
  double duration_seconds = 0;
  std::vector<StemPath> stems;
  std::optional<MemoryFallback> memory_fallback;
};

kestrin::Json memory_fallback_json(const MemoryFallback& fallback);
kestrin::Json to_json(const StemsManifest& manifest);
// The pretty form written to `manifest.json`: two-space indent, no final line feed.
std::string manifest_text(const StemsManifest& manifest);

struct JobInputs {
  EngineContext context;
  const vantorel_stem_models::ModelSpec* spec = nullptr;
  Path source;
  Path model_path;
  std::optional<Path> program;  // used only when the context holds no backend
  Path job_dir;
  std::string job_id;
  std::size_t threads = 1;
  std::optional<TimeRange> range;
  std::shared_ptr<ChildSlot> child;
  std::shared_ptr<std::atomic<bool>> cancel;
  const InputCodecs* codecs = nullptr;  // none: FFmpeg and libsoxr
};

// Every failure is a text; "cancelled" alone means the job was cancelled. Nothing is removed on
// failure: the caller clears the folder.
std::expected<StemsManifest, std::string> run_job(const JobInputs& in);

struct SplitRecordInputs {
  std::string job_id;
  std::string source_name;
  std::string model;
  double duration_seconds = 0;
  std::optional<std::uint16_t> bit_depth;
  std::vector<StemPath> stems;
  std::optional<std::uint64_t> budget;  // none: unreadable, pruning keeps everything
  std::chrono::system_clock::time_point now;
};

// Writes `ks-recent-split.json` into the finished job's folder, then prunes the jobs folder
// with this job protected. Failures are logged as warnings and go no further.
void record_split(const EngineContext& context, const SplitRecordInputs& in);

// The record's pretty JSON; an error when a stem lies outside the job folder.
std::expected<std::string, std::string> recent_record_text(const Path& job_dir,
                                                           const SplitRecordInputs& in);

}  // namespace vantorel_stem_engine
