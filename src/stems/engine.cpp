/*
 * Builds and keeps the process's one engine context, and ties it to the application's launch and
 * exit. The first call to context() assembles backend, dispatch and runtime from the environment
 * and registers them; later calls copy the registered context. At launch the time is noted, the
 * budget file read and the context built, in that order, before the sweep starts. An absent budget
 * value means that no size limit could be determined, which is kept apart from the default.
 */
#include "src/stems/engine.h"

#include <fcntl.h>

#include <algorithm>

#include "inference/ksstems.h"
#include "lib/stem-engine/dispatch.h"
#include "lib/stem-engine/sweep.h"
#include "lib/stem-inprocess/inprocess.h"
#include "platform/core/decimal_text.h"
#include "platform/core/log.h"
#include "platform/core/utf8.h"

namespace kestrin::stems {

namespace vse = vantorel_stem_engine;

namespace {

constexpr std::size_t kBudgetFileCap = 4096;  // digits; anything longer is not a budget

}  // namespace

std::expected<vse::EngineContext, std::string> context(AppContext& app, const Env& env) {
  if (auto managed = app.try_state<vse::EngineContext>()) return *managed;
  const auto& folders = app.folders();
  if (folders.data.empty()) return std::unexpected("the application data folder is unknown");
  if (folders.cache.empty()) return std::unexpected("the application cache folder is unknown");

  const std::size_t ceiling = vantorel_stem_inprocess::inprocess::thread_ceiling(*env.probe);
  const vse::BackendPolicy policy{12.0, ceiling, ceiling};
  // A backend supplied by the environment takes precedence; the in-process engine is built only
  // when there is none.
  std::shared_ptr<const vse::PreparedAudioBackend> in_process = env.ggml_backend;
  if (!in_process) {
    in_process = std::make_shared<vantorel_stem_inprocess::inprocess::InProcessEngine>(
        policy, env.probe, &ksstems_separate_streaming);
  }
  auto dispatch =
      std::make_shared<vse::FormatDispatch>(std::move(in_process), nullptr, env.catalogue);

  auto runtime = std::make_shared<vse::StemsRuntime>();
  runtime->total_memory_bytes = env.probe->total_memory_bytes();
  log::info(kLogTarget, "Stem engine: {}", vse::debug_text(*runtime));

  // The callback keeps this bare pointer in every copy of the context, so the event bus must
  // outlive them.
  EventBus* events = &app.events();
  auto built = std::make_shared<vse::EngineContext>(vse::EngineContext::with_backend(
      folders.data / "models", folders.cache / "stems", folders.cache / "stems-inputs",
      [events](const std::string& name, const Json& payload) { events->emit(name, payload); },
      std::move(dispatch), env.catalogue, env.fs));

  // Registration is atomic per type: when two first calls race, the first to register wins and
  // both hand out copies of the winner, so they share one engine state.
  app.manage(std::move(runtime));
  // Registered after the runtime, so whoever finds a managed context can also rely on finding the
  // StemsRuntime.
  app.manage(std::move(built));
  return *app.try_state<vse::EngineContext>();
}

std::optional<std::uint64_t> current_budget(AppContext& app, const Env& env) {
  if (app.folders().data.empty()) {
    log::warn(kLogTarget, "Could not locate the stem split budget: {}",
              "the application data folder is unknown");
    return std::nullopt;
  }
  const auto path = app.folders().data / kBudgetFileName;
  // O_NOFOLLOW makes a symbolic link fail to open, and O_NONBLOCK keeps a FIFO at this path from
  // blocking the launch.
  auto file = fs::File::open(*env.fs, path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
  if (!file && file.error().not_found()) return kDefaultBudgetBytes;
  std::string text(kBudgetFileCap + 1, '\0');
  std::size_t have = 0;
  if (file) {
    while (have < text.size()) {
      auto got = env.fs->read(file->fd(), text.data() + have, text.size() - have);
      if (!got) {
        // Storing the read error in place of the file lets the one warning below serve failed
        // opens and failed reads.
        file = std::unexpected(got.error());
        break;
      }
      if (*got == 0) break;
      have += *got;
    }
  }
  if (!file) {
    log::warn(kLogTarget, "Could not read the stem split budget: {}", file.error().text());
    return std::nullopt;
  }
  text.resize(have);
  if (!valid_utf8(text)) return kDefaultBudgetBytes;
  const auto value = parse_decimal_u64(trim_ascii_space(text));
  if (!value) return kDefaultBudgetBytes;
  // A stored "1000" gives 268435456, while "5368709120" (5 GiB) lies within the range and stays as
  // it is.
  return std::clamp(*value, kMinBudgetBytes, kMaxBudgetBytes);
}

std::optional<std::uint64_t> effective_launch_budget(std::optional<std::uint64_t> budget) {
  if (!budget) return std::nullopt;
  return std::clamp(*budget, kMinBudgetBytes, kMaxBudgetBytes);
}

std::optional<vse::LaunchSweep> launch_sweep_record(AppContext& app, const Env& env) {
  vse::LaunchSweep record;
  record.launched_at = env.clock->wall();  // taken before the budget is read
  const auto budget = current_budget(app, env);
  if (auto built = context(app, env); !built) {
    log::warn(kLogTarget, "Stem cache sweep skipped: {}", built.error());
    return std::nullopt;
  }
  record.budget = effective_launch_budget(budget);
  return record;
}

void on_setup(AppContext& app, const Env& env) {
  auto record = launch_sweep_record(app, env);
  if (!record) return;
  // Returns a copy of the context that launch_sweep_record has just had built.
  auto built = context(app, env);
  if (built) vse::start_launch_sweep(*built, record->launched_at, record->budget);
}

void on_exit(AppContext& app) {
  // Uses try_state and not context(), so that exit does not build an engine just to stop it.
  if (auto managed = app.try_state<vse::EngineContext>()) vse::kill_all(*managed->state);
}

}  // namespace kestrin::stems
