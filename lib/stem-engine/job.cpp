/*
 * Turns one source file into a folder of checked stems and describes the result as JSON. run_job
 * goes strictly forward: input preparation, separation by the backend or else the external
 * program, a size check of each stem, then the manifest, with the first failure ending the run as
 * a text. The frame count from preparation travels to the end, where it becomes the duration.
 * record_split is a separate, later step that works from its own inputs, not from the manifest on
 * disk, and shares the job table and its mutex with the rest of the engine.
 */
#include "lib/stem-engine/job.h"

#include <fcntl.h>

#include <algorithm>

#include <fmt/format.h>

#include "lib/stem-engine/log_target.h"
#include "lib/stem-engine/progress.h"
#include "lib/stem-engine/prune.h"
#include "lib/stem-engine/recent.h"
#include "lib/stem-engine/sidecar.h"
#include "platform/core/clock.h"
#include "platform/core/decimal_text.h"
#include "platform/core/log.h"
#include "platform/core/utf8.h"

namespace vantorel_stem_engine {

namespace {

// A name that is not valid UTF-8 is replaced whole by "unknown", not repaired character by
// character as the stem paths are.
std::string source_name_of(const Path& source) {
  const std::string name = source.filename().string();
  return kestrin::valid_utf8(name) ? name : std::string("unknown");
}

}  // namespace

kestrin::Json memory_fallback_json(const MemoryFallback& fallback) {
  if (const auto* fewer = std::get_if<FewerThreads>(&fallback)) {
    return kestrin::Json{{"kind", "fewer_threads"},
                         {"requested", static_cast<std::uint64_t>(fewer->requested)},
                         {"used", static_cast<std::uint64_t>(fewer->used)}};
  }
  // Whatever is not FewerThreads is reported as the lean profile, so another alternative in
  // MemoryFallback needs its own branch above.
  return kestrin::Json{{"kind", "lean_profile"}};
}

kestrin::Json to_json(const StemsManifest& m) {
  kestrin::Json stems = kestrin::Json::array();
  for (const auto& s : m.stems) stems.push_back(kestrin::Json{{"key", s.key}, {"path", s.path}});
  kestrin::Json j = kestrin::Json::object();
  j["source_name"] = m.source_name;
  j["model"] = m.model;
  j["duration_seconds"] = m.duration_seconds;
  j["stems"] = std::move(stems);
  // The key is left out, not set to null, when the job ran without a fallback.
  if (m.memory_fallback) j["memory_fallback"] = memory_fallback_json(*m.memory_fallback);
  return j;
}

std::string manifest_text(const StemsManifest& m) {
  return to_json(m).dump(2);
}

std::expected<StemsManifest, std::string> run_job(const JobInputs& in) {
  const EngineContext& c = in.context;
  ProgressEmitter progress(c, in.job_id);
  const ModelFormat format = in.spec->format();
  // Asked before any file is written or progress sent, so a refused format costs no audio
  // conversion.
  if (c.backend) {
    if (auto ok = c.backend->preflight(format); !ok) return std::unexpected(ok.error());
  }
  progress.emit("preparing", 0);
  const Path input = in.job_dir / kInputFileName;
  auto frames = in.codecs ? prepare_input(in.source, input, in.range, &progress, *in.cancel,
                                          *in.codecs, *c.fs)
                          : prepare_input(in.source, input, in.range, &progress, *in.cancel,
                                          system_codecs(), *c.fs);
  if (!frames) return std::unexpected(frames.error());
  // Preparation can succeed just as the flag is set; testing again here keeps a cancelled job from
  // starting the long separation.
  if (in.cancel->load()) return std::unexpected("cancelled");
  progress.emit("separating", 5);

  // Text returned by the external program, used only to explain a missing stem below. It stays
  // empty when the backend does the work.
  std::string tail;
  std::optional<MemoryFallback> fallback;
  if (c.backend) {
    SeparationRequest request;
    request.policy = c.backend->policy_for(format);
    request.model_path = in.model_path;
    request.input_path = input;
    request.output_dir = in.job_dir;
    request.cancel_flag = in.cancel;
    request.threads = in.threads;
    request.on_peaks = peaks_sink(c, in.job_id);
    if (auto ok = c.backend->separate(request, progress.separating_sink()); !ok) {
      return std::unexpected(ok.error());
    }
    if (in.cancel->load()) return std::unexpected("cancelled");
    // The backend reports a fallback through the request itself, so it is read only after
    // separate() has returned.
    fallback = request.memory_fallback;
  } else if (in.program) {
    auto ran = run_sidecar({*in.program, in.model_path, input, in.job_dir, in.threads}, progress,
                           in.child, *in.cancel);
    if (!ran) return std::unexpected(ran.error());
    tail = std::move(*ran);
  } else {
    return std::unexpected("No separation backend available");
  }
  progress.emit("writing", 97);

  StemsManifest manifest;
  for (const auto& stem : in.spec->stems) {
    const Path path = in.job_dir / std::string(stem.file_name);
    const auto st = c.fs->stat(path);
    // A stem that cannot be read and one that is too small end the same way: 1024 bytes is
    // refused, 1025 passes. The first bad stem stops the job before the manifest is opened.
    if (!st || st->size <= kMinStemBytes) {
      return std::unexpected(fmt::format("Stem separation produced no usable '{}' output ({}): {}",
                                         stem.key, kestrin::lossy_utf8(path.string()),
                                         kestrin::trim_ascii_space(tail)));
    }
    manifest.stems.push_back({kestrin::lossy_utf8(path.string()), std::string(stem.key)});
  }
  manifest.source_name = source_name_of(in.source);
  manifest.model = in.spec->id();
  // Frames are counted at 44100 per second, and the division is done in double to keep the
  // fraction: 66150 frames give 1.5 seconds.
  manifest.duration_seconds = static_cast<double>(*frames) / 44100.0;
  manifest.memory_fallback = fallback;

  const std::string text = manifest_text(manifest);
  auto file = kestrin::fs::File::open(*c.fs, in.job_dir / kManifestFileName,
                                      O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (!file)
    return std::unexpected(fmt::format("Failed to write manifest.json: {}", file.error().text()));
  if (auto w = c.fs->write_all(file->fd(), text.data(), text.size()); !w) {
    return std::unexpected(fmt::format("Failed to write manifest.json: {}", w.error().text()));
  }
  // 100 is sent only once the manifest is written, so a listener that sees it can count on the
  // file.
  progress.emit("writing", 100);
  kestrin::log::info(kLogTarget, "Stem separation job '{}' completed", in.job_id);
  return manifest;
}

std::expected<std::string, std::string> recent_record_text(const Path& job_dir,
                                                           const SplitRecordInputs& in) {
  kestrin::Json stems = kestrin::Json::array();
  for (const auto& s : in.stems) {
    const Path p(s.path);
    // Compares the paths part by part as written, without resolving links or "..". With job folder
    // /j/a, /j/a/v.wav passes while /j/a/sub/v.wav and /j/a/../v.wav are refused.
    if (!std::ranges::equal(p.parent_path(), job_dir)) {
      return std::unexpected(fmt::format("Stem '{}' is not in the job directory", s.path));
    }
    // A path ending in a slash, such as /j/a/, has the job folder as its parent and so passes the
    // test above, yet names no file.
    if (!p.has_filename()) return std::unexpected("Stem path has no file name");
    // Only the file name is kept, so a reader has to join it to the folder that holds the record.
    stems.push_back(
        kestrin::Json{{"key", s.key}, {"file", kestrin::lossy_utf8(p.filename().string())}});
  }
  kestrin::Json j = kestrin::Json::object();
  j["version"] = 1;
  j["jobId"] = in.job_id;
  j["sourceName"] = in.source_name;
  j["model"] = in.model;
  j["durationSeconds"] = in.duration_seconds;
  j["bitDepth"] = in.bit_depth.value_or(16);
  j["completedAt"] = kestrin::epoch_millis(in.now);
  j["stems"] = std::move(stems);
  return j.dump(2);
}

void record_split(const EngineContext& c, const SplitRecordInputs& in) {
  const auto warn = [](const std::string& why) {
    kestrin::log::warn(kLogTarget, "Could not record the split for reopening: {}", why);
  };
  // The id becomes a path component on the next line, so it must be validated first.
  if (auto ok = validate_job_id(in.job_id); !ok) return warn(ok.error());
  const Path job_dir = c.jobs_dir / in.job_id;
  {
    // Held while the record is written, so that no job of this id starts meanwhile.
    std::lock_guard jobs(c.state->jobs_mu);
    if (c.state->jobs.contains(in.job_id)) return warn("Cannot record a running job");
    auto text = recent_record_text(job_dir, in);
    if (!text) return warn(text.error());
    if (auto w = write_atomic(*c.fs, job_dir / kRecordFileName, *text); !w) return warn(w.error());
  }
  std::optional<std::uint64_t> budget;
  // A budget outside the limits is moved to the nearer one; a missing budget stays missing instead
  // of becoming the minimum.
  if (in.budget) budget = std::clamp(*in.budget, kMinBudgetBytes, kMaxBudgetBytes);
  // Reached only when the record was written, since each failure above returns early. The jobs
  // lock is already released here, and the set passed last names this job's folder as the one to
  // keep.
  prune(*c.fs, c.jobs_dir, in.now, budget, kMaxSplitAge, std::nullopt, PathSet{job_dir});
}

}  // namespace vantorel_stem_engine
