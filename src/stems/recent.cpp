#include "src/stems/recent.h"

#include <vector>

#include <fmt/format.h>

#include "lib/stem-engine/input.h"
#include "lib/stem-engine/job.h"
#include "lib/stem-engine/prune.h"
#include "lib/stem-engine/recent.h"
#include "platform/core/fs/durable.h"
#include "platform/core/log.h"
#include "platform/core/utf8.h"
#include "src/stems/engine.h"

namespace kestrin::stems {

namespace vse = vantorel_stem_engine;
using Path = std::filesystem::path;

namespace {

// The last component of a path, trailing separators and "." ignored; none for "..", "/" or "".
std::optional<std::string> last_name(const Path& path) {
  std::string s = path.native();
  for (;;) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    if (s.size() >= 2 && s.ends_with("/.")) {
      s.resize(s.size() - 2);
      continue;
    }
    break;
  }
  const auto slash = s.rfind('/');
  const std::string name = slash == std::string::npos ? s : s.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return lossy_utf8(name);
}

Json usage_json(std::uint64_t used, std::uint64_t count, std::uint64_t budget) {
  Json j = Json::object();
  j["usedBytes"] = used;
  j["count"] = count;
  j["budgetBytes"] = budget;
  j["defaultBudgetBytes"] = vse::kDefaultBudgetBytes;
  j["minBudgetBytes"] = vse::kMinBudgetBytes;
  j["maxBudgetBytes"] = vse::kMaxBudgetBytes;
  j["overBudgetBytes"] = used > budget ? used - budget : 0;
  return j;
}

// Deletes one split with its record last, so a deletion that stops part-way leaves a folder that
// is still listed and can be cleared again. Returns the bytes freed.
std::expected<std::uint64_t, std::string> delete_recent(fs::Fs& fs, const Path& jobs,
                                                        const std::string& job_id) {
  if (auto ok = vse::validate_job_id(job_id); !ok) return std::unexpected(ok.error());
  const Path dir = jobs / job_id;
  auto st = fs.lstat(dir);
  if (!st || !st->is_dir()) return 0;
  auto outcome = vse::read_record(fs, dir);
  if (outcome.kind != vse::RecordKind::kSplit) return 0;
  auto names = fs.list_dir(dir);
  if (!names) return std::unexpected(names.error().text());
  for (const auto& name : *names) {
    if (name == vse::kRecordFileName) continue;
    if (auto ok = vse::remove_entry(fs, dir / name); !ok) return std::unexpected(ok.error().text());
  }
  if (auto ok = fs.unlink(dir / vse::kRecordFileName); !ok)
    return std::unexpected(ok.error().text());
  if (auto ok = fs.rmdir(dir); !ok) return std::unexpected(ok.error().text());
  return outcome.split.size_bytes;
}

}  // namespace

std::expected<Json, std::string> prepare_source(std::string_view source_path,
                                                const Path& resolved) {
  // Named as the page named it (a link keeps its own name); probed where it really is.
  auto given = vse::resolve_source_path(source_path);
  if (!given) return std::unexpected(given.error());
  Json j = Json::object();
  j["path"] = lossy_utf8(source_path);
  j["name"] = last_name(*given).value_or(lossy_utf8(source_path));
  const auto seconds = vse::declared_duration(resolved);
  j["durationSeconds"] = seconds ? Json(*seconds) : Json(nullptr);
  j["staged"] = false;
  return j;
}

std::expected<Path, std::string> budget_file(AppContext& app) {
  if (app.folders().data.empty()) return std::unexpected("the application data folder is unknown");
  return app.folders().data / kBudgetFileName;
}

std::expected<Json, std::string> recent_usage(AppContext& app, const Env& env) {
  auto c = context(app, env);
  if (!c) return std::unexpected(c.error());
  const std::uint64_t budget = current_budget(app, env).value_or(vse::kDefaultBudgetBytes);
  std::uint64_t used = 0;
  std::uint64_t count = 0;
  for (const auto& s :
       vse::settled_splits(*c->fs, *c->state, c->jobs_dir, env.clock->epoch_millis())) {
    used = used > UINT64_MAX - s.size_bytes ? UINT64_MAX : used + s.size_bytes;
    ++count;
  }
  return usage_json(used, count, budget);
}

std::expected<Json, std::string> set_recent_budget(AppContext& app, const Env& env,
                                                   std::uint64_t budget_bytes) {
  auto file = budget_file(app);
  if (!file) return std::unexpected(file.error());
  if (auto made = fs::create_dirs(*env.fs, file->parent_path()); !made) {
    return std::unexpected(made.error().text());
  }
  const std::uint64_t budget = std::clamp(budget_bytes, vse::kMinBudgetBytes, vse::kMaxBudgetBytes);
  if (auto ok = vse::write_atomic(*env.fs, *file, std::to_string(budget)); !ok) {
    return std::unexpected(ok.error());
  }
  auto c = context(app, env);
  if (!c) return std::unexpected(c.error());
  vse::prune(*c->fs, c->jobs_dir, env.clock->wall(), budget,
             std::chrono::duration_cast<std::chrono::milliseconds>(vse::kMaxSplitAge), std::nullopt,
             {});
  return recent_usage(app, env);
}

std::expected<void, std::string> clear_job(const vse::EngineContext& c, const std::string& job_id) {
  if (auto ok = vse::validate_job_id(job_id); !ok) return std::unexpected(ok.error());
  {
    std::lock_guard lock(c.state->jobs_mu);
    if (c.state->jobs.contains(job_id)) return std::unexpected("Cannot clear a running job");
  }
  // Removed without the job table's lock, which a cancel on the main thread takes: a job that
  // reuses the id cannot start while the folder still exists.
  if (auto ok = vse::remove_entry(*c.fs, c.jobs_dir / job_id); !ok && !ok.error().not_found()) {
    return std::unexpected(fmt::format("Failed to clear the job: {}", ok.error().text()));
  }
  return {};
}

std::expected<void, std::string> clear_input(const vse::EngineContext& c,
                                             const std::string& job_id) {
  if (auto ok = vse::validate_job_id(job_id); !ok) return std::unexpected(ok.error());
  {
    std::lock_guard lock(c.state->jobs_mu);
    if (c.state->jobs.contains(job_id)) return std::unexpected("Cannot clear a running job");
  }
  // Never follows a link: the name is this folder's own entry.
  if (auto ok = c.fs->unlink(c.jobs_dir / job_id / vse::kInputFileName);
      !ok && !ok.error().not_found()) {
    return std::unexpected(fmt::format("Failed to clear the job's input: {}", ok.error().text()));
  }
  return {};
}

Json clear_recent(const vse::EngineContext& c, std::uint64_t now_ms) {
  // The splits are chosen under the job table's lock (a split recorded later stays) and removed
  // without it, so a cancel on the main thread never waits behind the deletions.
  std::vector<vse::RecentSplit> splits;
  {
    std::lock_guard lock(c.state->jobs_mu);
    for (auto& split : vse::list_recent(*c.fs, c.jobs_dir, now_ms)) {
      if (!c.state->jobs.contains(split.job_id)) splits.push_back(std::move(split));
    }
  }
  std::uint64_t freed = 0;
  std::uint64_t removed = 0;
  for (const auto& split : splits) {
    auto bytes = delete_recent(*c.fs, c.jobs_dir, split.job_id);
    if (!bytes) {
      log::warn(kLogTarget, "Could not clear stem split '{}': {}", split.job_id, bytes.error());
      continue;
    }
    if (*bytes == 0) continue;
    freed = freed > UINT64_MAX - *bytes ? UINT64_MAX : freed + *bytes;
    ++removed;
  }
  Json j = Json::object();
  j["freedBytes"] = freed;
  j["removed"] = removed;
  return j;
}

}  // namespace kestrin::stems
