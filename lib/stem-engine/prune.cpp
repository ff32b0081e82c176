/*
 * Decides which entries of the jobs folder to delete, and deletes them. The plan first reads and
 * sizes the entries, then judges those without a valid record by their modification time, and last
 * walks the recorded splits from newest to oldest against the budget and the age limit. A read
 * error gives an empty plan unless it only says that something has vanished. When the launch sweep
 * outlasts its wait, settled_splits computes the sweep's plan again and leaves the splits named
 * there out of its list.
 */
#include "lib/stem-engine/prune.h"

#include <sys/stat.h>

#include <algorithm>

#include "lib/stem-engine/log_target.h"
#include "platform/core/log.h"

namespace vantorel_stem_engine {

using Path = std::filesystem::path;

namespace {

enum class EntryKind { kRecorded, kNewer, kInvalid, kUnrecorded };

struct JobEntry {
  EntryKind kind;
  Path path;
  std::optional<FileTime> mtime;
  std::uint64_t size = 0;
  std::uint64_t completed_at = 0;
};

std::uint64_t age_ms(std::uint64_t now_ms, std::uint64_t t) {
  // A time ahead of the clock counts as age 0; the unsigned subtraction would wrap to a huge age
  // and make the entry look expired.
  return t > now_ms ? 0 : now_ms - t;
}

std::uint64_t millis_of(const FileTime& t) {
  if (t.first < 0) return 0;
  return static_cast<std::uint64_t>(t.first) * 1000 + t.second / 1000000;
}

std::vector<Path> keep_all_unreadable(const kestrin::fs::IoError& e) {
  kestrin::log::warn(kLogTarget, "Kept every stem job: the jobs directory couldn't be read ({})",
                     e.text());
  return {};
}

}  // namespace

std::uint64_t epoch_ms(std::chrono::system_clock::time_point t) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::vector<Path> plan_or_keep_all(Fs& fs, const Path& jobs, std::uint64_t now_ms,
                                   std::chrono::milliseconds max_age,
                                   std::optional<std::uint64_t> budget,
                                   std::optional<std::chrono::system_clock::time_point> cutoff,
                                   const PathSet& protect) {
  if (!budget) {
    kestrin::log::warn(kLogTarget, "Kept every stem job: the size budget couldn't be read");
    return {};
  }
  auto listing = fs.list_dir_typed(jobs);
  if (!listing) {
    if (listing.error().not_found()) return {};
    return keep_all_unreadable(listing.error());
  }
  // A negative age limit is raised to 0, as the cast would turn it into a huge one that lets
  // nothing expire.
  const std::uint64_t max_age_ms =
      static_cast<std::uint64_t>(std::max<std::int64_t>(max_age.count(), 0));

  std::vector<JobEntry> entries;
  for (const auto& e : *listing) {
    const Path path = jobs / e.name;
    // lstat looks at a link itself, so a link to a folder is handled below as an unrecorded entry
    // and no record is read through it.
    auto st = fs.lstat(path);
    if (!st) {
      if (st.error().not_found()) continue;
      return keep_all_unreadable(st.error());
    }
    JobEntry entry{EntryKind::kUnrecorded, path, FileTime{st->mtime_sec, st->mtime_nsec}, 0, 0};
    if (!st->is_dir()) {
      entry.size = st->size;
      entries.push_back(std::move(entry));
      continue;
    }
    // The measuring function is the one that returns errors: a size that cannot be read stops the
    // plan instead of counting as 0 bytes.
    auto outcome = read_record_sized(fs, path, [&fs](const Path& p) { return dir_size(fs, p); });
    if (!outcome) return keep_all_unreadable(outcome.error());
    if (outcome->kind == RecordKind::kSplit) {
      entry.kind = EntryKind::kRecorded;
      entry.size = outcome->split.size_bytes;
      entry.completed_at = outcome->split.completed_at;
    } else {
      entry.kind = outcome->kind == RecordKind::kNewer     ? EntryKind::kNewer
                   : outcome->kind == RecordKind::kInvalid ? EntryKind::kInvalid
                                                           : EntryKind::kUnrecorded;
      auto size = dir_size(fs, path);
      if (!size) return keep_all_unreadable(size.error());
      entry.size = *size;
    }
    entries.push_back(std::move(entry));
  }

  std::vector<Path> plan;
  std::vector<std::pair<Rank, const JobEntry*>> ranked;
  for (const auto& e : entries) {
    const bool guarded = protect.contains(e.path);
    switch (e.kind) {
      case EntryKind::kNewer:
        // A folder with a record of a higher version is left alone, and its size does not count
        // towards the budget.
        break;
      case EntryKind::kInvalid:
        if (!guarded && e.mtime && age_ms(now_ms, millis_of(*e.mtime)) > max_age_ms) {
          plan.push_back(e.path);
        }
        break;
      case EntryKind::kUnrecorded:
        // A job's folder has no record until the job finishes, so without a cutoff these entries
        // stay. With one, only entries last modified before it go, which spares a job started
        // since.
        if (!guarded && cutoff && e.mtime && *e.mtime < file_time(*cutoff)) plan.push_back(e.path);
        break;
      case EntryKind::kRecorded:
        ranked.emplace_back(make_rank(e.completed_at, e.mtime, now_ms), &e);
        break;
    }
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return ranks_before(a.first, b.first); });

  std::uint64_t kept = 0;
  bool exceeded = false;
  const auto add = [](std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
  };
  // Once a split does not fit, the older unprotected ones go too, even if they would fit. With a
  // budget of 10 and sizes 6, 5 and 3 from newest to oldest, 6 stays, 5 goes, and 3 goes as well
  // although 6 + 3 is only 9.
  for (std::size_t i = 0; i < ranked.size(); ++i) {
    const JobEntry& e = *ranked[i].second;
    const bool fits = add(kept, e.size) <= *budget;
    if (i == 0) {  // the newest split always stays, however large
      // A newest split too large for the budget is not added to the sum, so it does not push out
      // the rest: with a budget of 10, a newest split of 12 still leaves room for a next one of 4.
      if (fits) kept = add(kept, e.size);
      continue;
    }
    if (!fits) exceeded = true;
    // Protection saves the split itself, but one that does not fit has already set `exceeded`, so
    // older unprotected splits go.
    if (protect.contains(e.path)) {
      if (fits) kept = add(kept, e.size);
      continue;
    }
    if (age_ms(now_ms, ranked[i].first.effective_ms) > max_age_ms || exceeded) {
      plan.push_back(e.path);
    } else {
      kept = add(kept, e.size);
    }
  }
  return plan;
}

std::size_t prune(Fs& fs, const Path& jobs, std::chrono::system_clock::time_point now,
                  std::optional<std::uint64_t> budget, std::chrono::milliseconds max_age,
                  std::optional<std::chrono::system_clock::time_point> cutoff,
                  const PathSet& protect) {
  std::size_t removed = 0;
  for (const auto& path :
       plan_or_keep_all(fs, jobs, epoch_ms(now), max_age, budget, cutoff, protect)) {
    if (auto ok = remove_entry(fs, path); !ok) {
      kestrin::log::warn(kLogTarget, "Could not remove stem job '{}': {}", path.string(),
                         ok.error().text());
      continue;
    }
    ++removed;
  }
  return removed;
}

std::vector<RecentSplit> settled_splits(Fs& fs, EngineState& state, const Path& jobs,
                                        std::uint64_t now_ms, std::chrono::milliseconds wait) {
  std::unique_lock lock(state.sweep_mu);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // An empty launch_sweep means that no sweep is running. The condition is tested under the lock
  // and again after each wake-up, so a sweep that is already over costs no wait.
  state.sweep_cv.wait_until(lock, deadline, [&] { return !state.launch_sweep.has_value(); });
  if (!state.launch_sweep) {
    lock.unlock();
    return list_recent(fs, jobs, now_ms);
  }
  // Copied under the lock, so that the slow disk work below runs without holding sweep_mu.
  const LaunchSweep sweep = *state.launch_sweep;
  lock.unlock();
  kestrin::log::warn(kLogTarget, "Stem cache sweep still running; listing what it will keep");
  // The sweep's own launch time serves as both clock and cutoff, not now_ms, so that ages come out
  // as they do for the sweep.
  const auto plan =
      plan_or_keep_all(fs, jobs, epoch_ms(sweep.launched_at),
                       std::chrono::duration_cast<std::chrono::milliseconds>(sweep.max_age),
                       sweep.budget, sweep.launched_at, {});
  const PathSet doomed(plan.begin(), plan.end());
  std::vector<RecentSplit> out;
  for (auto& split : list_recent(fs, jobs, now_ms)) {
    const Path dir = jobs / split.job_id;
    auto st = fs.stat(dir);
    // The sweep goes on deleting meanwhile, so a folder that vanished after it was listed is
    // dropped here as well.
    if (doomed.contains(dir) || !st || !st->is_dir()) continue;
    out.push_back(std::move(split));
  }
  return out;
}

}  // namespace vantorel_stem_engine
