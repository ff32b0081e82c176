/*
 * Clears what earlier runs left in the cache folders, on a thread of its own. start_launch_sweep
 * fills the launch_sweep slot and starts the thread; sweep_on_launch then removes old inputs and
 * temporary record files and calls prune for the job folders. The launch time is the dividing line
 * for inputs and temporary files, so those modified after it stay. A guard empties the slot and
 * wakes the waiters at the end.
 */
#include "lib/stem-engine/sweep.h"

#include <sys/stat.h>

#include <system_error>
#include <thread>

#include "lib/stem-engine/log_target.h"
#include "lib/stem-engine/prune.h"
#include "lib/stem-engine/recent.h"
#include "platform/core/log.h"
#include "platform/core/utf8.h"

namespace vantorel_stem_engine {

using Path = std::filesystem::path;

namespace {

// Empties the slot on every way out of the sweep thread.
struct Done {
  EngineState& state;
  ~Done() {
    {
      std::lock_guard lock(state.sweep_mu);
      state.launch_sweep.reset();
    }
    state.sweep_cv.notify_all();
  }
};

// The length check lets the dot serve both tests: the record name followed by ".tmp" is the
// shortest match, and ".123.tmp" after it matches too.
bool is_record_temp(std::string_view name) {
  const std::string_view base = kRecordFileName;
  return name.size() >= base.size() + 4 && name.starts_with(base) && name[base.size()] == '.' &&
         name.ends_with(".tmp");
}

// Entries of `stems-inputs` modified before the launch. Each is removed as the entry it is, read
// without following links: a link is unlinked itself, so a link to a folder elsewhere never
// leads the sweep outside the cache.
std::size_t sweep_inputs(Fs& fs, const Path& inputs, const FileTime& launch) {
  auto names = fs.list_dir(inputs);
  if (!names) return 0;
  std::size_t count = 0;
  for (const auto& name : *names) {
    const Path path = inputs / name;
    auto st = fs.lstat(path);
    if (!st) continue;
    // Compares seconds first, then nanoseconds; an entry stamped exactly at the launch stays.
    if (FileTime{st->mtime_sec, st->mtime_nsec} >= launch) continue;
    if (auto ok = remove_entry(fs, path); !ok) {
      kestrin::log::warn(kLogTarget, "Failed to sweep stale stem file '{}': {}", path.string(),
                         ok.error().text());
      continue;
    }
    ++count;
  }
  if (count > 0) {
    kestrin::log::info(kLogTarget, "Swept {} stale stem separation item(s) from {}", count,
                       inputs.string());
  }
  return count;
}

// For a launch at 10:00:00, a temporary file from exactly 09:00:00 stays and one a nanosecond
// older goes.
void sweep_record_temps(Fs& fs, const Path& jobs, const FileTime& launch) {
  for (const auto& dir : job_dirs(fs, jobs)) {
    auto names = fs.list_dir(dir);
    if (!names) continue;
    for (const auto& name : *names) {
      if (!is_record_temp(kestrin::lossy_utf8(name))) continue;
      auto st = fs.lstat(dir / name);
      if (!st || !(st->is_regular() || st->is_symlink())) continue;
      const FileTime t{st->mtime_sec, st->mtime_nsec};
      if (t > launch) continue;
      // Strictly more than an hour before the launch.
      const __int128 diff_ns = (static_cast<__int128>(launch.first) - t.first) * 1000000000 +
                               (static_cast<__int128>(launch.second) - t.second);
      if (diff_ns <= static_cast<__int128>(3600) * 1000000000) continue;
      (void)fs.unlink(dir / name);
    }
  }
}

}  // namespace

void sweep_on_launch(EngineContext context, std::chrono::system_clock::time_point launched_at,
                     std::chrono::seconds max_age, std::optional<std::uint64_t> budget) {
  // Declared before any work, so it runs after all of it, also when a step throws.
  Done done{*context.state};
  Fs& fs = *context.fs;
  const FileTime launch = file_time(launched_at);
  const std::size_t inputs = sweep_inputs(fs, context.inputs_dir, launch);
  PathSet running;
  {
    // The ids are copied out, so jobs_mu is not held during the file work below.
    std::lock_guard lock(context.state->jobs_mu);
    for (const auto& [id, handle] : context.state->jobs) running.insert(context.jobs_dir / id);
  }
  sweep_record_temps(fs, context.jobs_dir, launch);
  const std::size_t pruned =
      prune(fs, context.jobs_dir, launched_at, budget,
            std::chrono::duration_cast<std::chrono::milliseconds>(max_age), launched_at, running);
  if (inputs + pruned > 0) {
    kestrin::log::info(kLogTarget, "Swept {} stale stem cache item(s)", inputs + pruned);
  }
}

bool start_launch_sweep(const EngineContext& context,
                        std::chrono::system_clock::time_point launched_at,
                        std::optional<std::uint64_t> budget) {
  {
    std::lock_guard lock(context.state->sweep_mu);
    context.state->launch_sweep = LaunchSweep{budget, launched_at, kMaxSplitAge};
  }
  try {
    // Captures copies, because the detached thread goes on after this call has returned.
    std::thread([context, launched_at, budget] {
      try {
        sweep_on_launch(context, launched_at, kMaxSplitAge, budget);
      } catch (const std::exception& e) {
        kestrin::log::warn(kLogTarget, "Stem cache sweep failed: {}", e.what());
      }
    }).detach();
    return true;
  } catch (const std::system_error& e) {
    kestrin::log::warn(kLogTarget, "Stem cache sweep skipped: {}", e.what());
    {
      std::lock_guard lock(context.state->sweep_mu);
      context.state->launch_sweep.reset();
    }
    context.state->sweep_cv.notify_all();
    return false;
  }
}

}  // namespace vantorel_stem_engine
