/*
 * Carries one separation from the request to its manifest, on the calling thread. separate checks
 * the request before it claims anything, claim_job enters the job in the shared table, and
 * run_reserved_job does the work and the clean-up. A claim succeeds only while the table is empty,
 * so one job runs at a time. Cancelling works through a flag shared between the table's entry and
 * the running job, and the finish step reads it under the table's lock. Failures travel back as
 * text, with "cancelled" and "busy" as fixed words.
 */
#include "lib/stem-engine/separate.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <thread>

#include <fmt/format.h>

#include "lib/stem-engine/dispatch.h"
#include "lib/stem-engine/model_status.h"
#include "lib/stem-engine/threads.h"
#include "platform/core/fs/durable.h"
#include "platform/core/utf8.h"

namespace vantorel_stem_engine {

namespace sm = vantorel_stem_models;

namespace {

// What a claimed job needs until it ends. `child` and `cancel` are shared with the job's entry in
// the table. `model` and `codecs` are borrowed and must outlive the job; a null `model` means that
// the first installed one is taken. `program` is set only when the context has no backend.
struct ReservedJob {
  std::optional<std::size_t> threads;
  std::optional<TimeRange> range;
  EngineContext context;
  std::string job_id;
  Path job_dir;
  Path source;
  std::optional<Path> program;
  std::shared_ptr<ChildSlot> child;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::shared_ptr<std::atomic<bool>> caller_gone;
  const sm::ModelSpec* model = nullptr;
  const InputCodecs* codecs = nullptr;
};

// Gives none when the request names no range, and an error when it names half of one or one that
// cannot be used.
std::expected<std::optional<TimeRange>, std::string> selection(const SeparateRequest& r) {
  if (r.start_seconds.has_value() != r.end_seconds.has_value()) {
    return std::unexpected("A selection needs both a start and an end");
  }
  if (!r.start_seconds) return std::nullopt;
  const double start = *r.start_seconds;
  const double end = *r.end_seconds;
  // The finite checks are needed because comparisons with NaN are false, so NaN would pass both
  // range tests.
  if (!std::isfinite(start) || !std::isfinite(end) || start >= end || start < 0) {
    return std::unexpected("The selection range is not valid");
  }
  if (end - start < 1.0) return std::unexpected("Select at least one second of audio to separate");
  return TimeRange{start, end};
}

std::expected<const sm::ModelSpec*, std::string> installed_model(const EngineContext& c,
                                                                 const sm::ModelSpec* wanted) {
  if (wanted) {
    const auto info = model_status_for(c, *wanted, sm::spec_model_path(c.models_dir, *wanted));
    if (info.state == "present") return wanted;
    if (info.state == "unsupported") return std::unexpected(kUnsupportedFormatText);
    // Reached for a corrupt pack as well as for an absent one.
    return std::unexpected(fmt::format("The {} isn't installed.", wanted->model->label));
  }
  // With no model asked for, catalogue order decides: the first one present wins.
  for (const auto& spec : c.catalogue->specs()) {
    if (model_status_for(c, spec, sm::spec_model_path(c.models_dir, spec)).state == "present") {
      return &spec;
    }
  }
  return std::unexpected("No splitter pack is installed.");
}

// Steps up to and including the job itself; `made_folder` tells the finish step whether the
// folder is this job's to clear.
std::expected<StemsManifest, std::string> job_steps(const ReservedJob& job, bool& made_folder) {
  const EngineContext& c = job.context;
  // Looked up before any folder is made, so a request without a usable pack leaves nothing on
  // disk.
  auto spec = installed_model(c, job.model);
  if (!spec) return std::unexpected(spec.error());
  if (auto made = kestrin::fs::create_dirs(*c.fs, c.jobs_dir, 0777); !made) {
    return std::unexpected(fmt::format("Failed to create jobs directory '{}': {}",
                                       kestrin::lossy_utf8(c.jobs_dir.string()),
                                       made.error().text()));
  }
  // A plain mkdir fails when the folder exists, which keeps a new job from writing into an earlier
  // one's results.
  if (auto made = c.fs->mkdir(job.job_dir, 0777); !made) {
    if (made.error().code == EEXIST) {
      return std::unexpected(
          fmt::format("Job id '{}' has already been used; clear it before reusing it", job.job_id));
    }
    return std::unexpected(fmt::format("Failed to create job directory '{}': {}",
                                       kestrin::lossy_utf8(job.job_dir.string()),
                                       made.error().text()));
  }
  // Set only after this job's own mkdir succeeded. On a reused id it stays false, so the finish
  // step does not delete the earlier job's folder.
  made_folder = true;
  const auto policy =
      c.backend ? c.backend->policy_for((*spec)->format()) : std::optional<BackendPolicy>();
  const std::size_t threads =
      job_thread_count(job.threads, policy, default_threads(std::thread::hardware_concurrency()));
  JobInputs in{c,           *spec,       job.source, sm::spec_model_path(c.models_dir, **spec),
               job.program, job.job_dir, job.job_id, threads,
               job.range,   job.child,   job.cancel, job.codecs};
  return run_job(in);
}

std::expected<StemsManifest, std::string> run_reserved_job(const ReservedJob& job) {
  bool made_folder = false;
  std::expected<StemsManifest, std::string> result = std::unexpected(std::string("cancelled"));
  // Whatever the job does, even throw, the finish step below runs: an entry left in the table
  // would answer "busy" to every later split until the application restarts.
  try {
    result = job_steps(job, made_folder);
  } catch (const std::exception& e) {
    result = std::unexpected(fmt::format("Stem separation task failed: {}", e.what()));
  } catch (...) {
    result = std::unexpected(std::string("Stem separation task failed: unknown error"));
  }
  EngineState& state = *job.context.state;
  bool clear_folder = false;
  {
    std::lock_guard jobs(state.jobs_mu);
    auto it = state.jobs.find(job.job_id);
    // The cancel flag's address identifies the entry: if the id is gone, or now belongs to another
    // claim, this job leaves both table and folder alone.
    if (it == state.jobs.end() || it->second.cancel != job.cancel) {
      return std::unexpected("cancelled");
    }
    // A cancel outranks a finished result: the manifest is dropped and, as the result is now an
    // error, the folder goes too. Reading the flag and erasing the entry under one lock leaves no
    // gap between them for a cancel that takes this lock.
    if (job.cancel->load()) result = std::unexpected("cancelled");
    // A success is cleared as well when the caller has gone, since nobody is left to use the
    // files.
    clear_folder = made_folder && ((job.caller_gone && job.caller_gone->load()) || !result);
    state.jobs.erase(it);
  }
  // Gigabytes may go here; the job table's lock (which a cancel on the main thread takes) is not
  // held meanwhile. A job that reuses the id cannot start while the folder still exists.
  if (clear_folder) (void)kestrin::fs::remove_tree(*job.context.fs, job.job_dir);
  return result;
}

}  // namespace

std::expected<JobHandle, std::string> claim_job(EngineState& state, const std::string& job_id,
                                                const ClaimTimings& timings) {
  // A deadline of 2000 ms with a poll of 50 ms gives 40, so the table is checked up to 41 times
  // with 40 sleeps between. A poll of 0 means a single check, which also avoids a division by
  // zero.
  const auto polls = timings.poll.count() > 0 ? timings.deadline / timings.poll : 0;
  for (std::int64_t round = 0;; ++round) {
    {
      std::lock_guard jobs(state.jobs_mu);
      // Taken after jobs_mu; code that holds both locks must keep this order or risk a deadlock.
      std::lock_guard early(state.early_mu);
      auto& list = state.early_cancels;
      // A cancel that came before its job was claimed waits in this list. It is used up here, so
      // it stops one claim and not a later one with the same id.
      if (auto at = std::find(list.begin(), list.end(), job_id); at != list.end()) {
        list.erase(at);
        return std::unexpected("cancelled");
      }
      if (state.jobs.empty()) {
        // The handle is returned as a copy, but its pointers are still those in the table, through
        // which a cancel reaches the job.
        return state.jobs.emplace(job_id, JobHandle{}).first->second;
      }
      const bool live = std::any_of(state.jobs.begin(), state.jobs.end(),
                                    [](const auto& e) { return !e.second.cancel->load(); });
      // Waiting pays only while the jobs in the table are cancelled and about to leave it. A live
      // job, or one with the same id, means "busy" at once.
      if (live || state.jobs.contains(job_id) || round >= polls) return std::unexpected("busy");
    }
    // Both locks are released by now; the job that is ending needs jobs_mu to take its entry out.
    if (timings.sleep) {
      timings.sleep(timings.poll);
    } else {
      std::this_thread::sleep_for(timings.poll);
    }
  }
}

std::expected<StemsManifest, std::string> separate(const EngineContext& c, const SeparateRequest& r,
                                                   std::shared_ptr<std::atomic<bool>> caller_gone,
                                                   const ClaimTimings& timings,
                                                   const InputCodecs* codecs) {
  // Comes first because the id becomes a folder name below jobs_dir.
  if (auto ok = validate_job_id(r.job_id); !ok) return std::unexpected(ok.error());
  auto range = selection(r);
  if (!range) return std::unexpected(range.error());
  // stat follows links, so a link to a regular file is accepted as a source.
  if (auto st = c.fs->stat(r.source); !st || !S_ISREG(st->mode)) {
    return std::unexpected(
        fmt::format("Source file '{}' does not exist", kestrin::lossy_utf8(r.source.string())));
  }
  const sm::ModelSpec* model = nullptr;
  if (r.model) {
    model = c.catalogue->spec_by_name(*r.model);
    if (!model) return std::unexpected(fmt::format("Unknown separation model '{}'", *r.model));
  }
  std::optional<Path> program;
  if (!c.backend) {
    if (!c.sidecar_locator || !*c.sidecar_locator) return std::unexpected(kNoSidecarText);
    auto found = (*c.sidecar_locator)();
    if (!found) return std::unexpected(found.error());
    program = *found;
  }
  auto handle = claim_job(*c.state, r.job_id, timings);
  if (!handle) return std::unexpected(handle.error());
  // Checked after the claim, so an installation that began while claim_job was waiting is noticed
  // too. The entry has to be erased here, as run_reserved_job, which otherwise does it, is not
  // reached.
  if (c.state->installing.load()) {
    std::lock_guard jobs(c.state->jobs_mu);
    c.state->jobs.erase(r.job_id);
    return std::unexpected(
        "Wait for the splitter pack to finish installing before extracting stems.");
  }
  if (!caller_gone) caller_gone = std::make_shared<std::atomic<bool>>(false);
  ReservedJob job{r.threads,
                  *range,
                  c,
                  r.job_id,
                  c.jobs_dir / r.job_id,
                  r.source,
                  program,
                  handle->child,
                  handle->cancel,
                  caller_gone,
                  model,
                  codecs};
  return run_reserved_job(job);
}

}  // namespace vantorel_stem_engine
