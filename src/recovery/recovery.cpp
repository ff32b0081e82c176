/*
 * Decides at launch whether to repair the web engine's stored state, and reacts when its content
 * process dies during the run. Plugin setup runs the ladder over the previous launch's incident
 * record, then puts the outcome in a RecoveryRuntime that the hooks and commands look up in the
 * context. The first termination of an epoch reloads the window; later ones open a dialog, and the
 * reset chosen there is stored for the next ladder run. Rung 1 stands for cleared caches, rung 2
 * for quarantined web data. Once startup is reported as settled, the record is deleted.
 */
#include "src/recovery/recovery.h"

#include <unistd.h>

#include "platform/core/fs/durable.h"
#include "platform/core/log.h"
#include "platform/core/webview_folders.h"

namespace kestrin::recovery {

WebEnginePaths default_web_engine_paths(const AppFolders& folders) {
  return {webview_data_folder(folders), webview_cache_folder(folders)};
}

// The keys are the shape that take_recovery_report hands to its caller, so renaming one changes
// that command's contract.
Json RecoveryReport::to_json() const {
  Json j = Json::object();
  j["healRung"] = heal_rung;
  j["outcome"] = outcome;
  j["phaseSchemaVersion"] = phase_schema_version;
  return j;
}

RecoveryRuntime::RecoveryRuntime(std::filesystem::path incident_path_, std::string app_version_,
                                 std::optional<RecoveryReport> report, bool support,
                                 std::shared_ptr<RecoveryEnv> env_)
    : incident_path(std::move(incident_path_)),
      app_version(std::move(app_version_)),
      env(std::move(env_)),
      report_(std::move(report)) {
  // A launch that the ladder put in support mode starts there, so its very first termination opens
  // the dialog instead of reloading.
  support_mode = support;
}

// Returns a copy, so the caller holds no reference into phase_ once the lock is released.
std::string RecoveryRuntime::phase() const {
  std::lock_guard lock(phase_mu_);
  return phase_;
}

void RecoveryRuntime::set_phase(std::string phase) {
  std::lock_guard lock(phase_mu_);
  phase_ = std::move(phase);
}

std::optional<RecoveryReport> RecoveryRuntime::take_report() {
  std::lock_guard lock(report_mu_);
  auto out = std::move(report_);
  // Moving from an optional leaves it engaged with an emptied value; without the reset a second
  // call would return a blank report instead of nullopt.
  report_.reset();
  return out;
}

// Must run before silent_reloads is tested for the same termination. With healthy set,
// terminations at 0, 10 and 45 s give reload, dialog, reload: the third comes 35 s after the
// second and resets the count. Without healthy, the second and later ones never reset it, whatever
// the gap.
void RecoveryRuntime::note_termination(std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(last_termination_mu_);
  if (!last_termination_) {
    silent_reloads = 0;
  } else if (now - *last_termination_ > std::chrono::seconds(30) && healthy) {
    silent_reloads = 0;
  }
  // Updated on each call, so the 30 s are measured from the previous termination, not from the
  // start of the epoch. A gap of exactly 30 s is still the same epoch.
  last_termination_ = now;
}

// ---------------------------------------------------------------------------------------------
// Heals

namespace {

// Whether anything is at `path` (links followed); fails when that cannot be told.
fs::IoResult<bool> exists(fs::Fs& fs, const std::filesystem::path& path) {
  auto st = fs.stat(path);
  if (st) return true;
  // ENOTDIR means that a parent of the path is not a folder, so nothing can be there. Other
  // errors, such as a denied permission, leave the question open and go to the caller.
  if (st.error().not_found() || st.error().code == ENOTDIR) return false;
  return std::unexpected(st.error());
}

}  // namespace

bool clear_webkit_caches(RecoveryEnv& env) {
  auto found = exists(*env.fs, env.web.cache);
  if (!found) {
    log::warn(kLogTarget, "[recovery] cache dir unreadable: {}", found.error().text());
    return false;
  }
  // An absent cache folder counts as success, so the ladder still moves up to rung 1.
  if (!*found) return true;
  auto removed = fs::remove_tree(*env.fs, env.web.cache);
  if (removed) return true;
  log::warn(kLogTarget, "[recovery] cache clear failed: {}", removed.error().text());
  // A partial removal that still took the folder away has done its job.
  auto after = exists(*env.fs, env.web.cache);
  // If the second check fails too, the result is false: the folder must be known to be gone.
  return after && !*after;
}

std::optional<std::string> quarantine_web_data(RecoveryEnv& env) {
  if (auto made = fs::create_dirs(*env.fs, env.quarantine); !made) return made.error().text();
  // The name carries whole seconds, so two quarantines within one second get the same destination
  // and the second is refused by the check below.
  auto destination = env.quarantine / fmt::format("websitedata-{}", env.clock->unix_seconds());
  // Renaming a folder onto an empty one replaces it, so an earlier copy must be refused here.
  auto taken = exists(*env.fs, destination);
  if (!taken) return taken.error().text();
  if (*taken) return std::string("quarantine destination already exists");
  fs::IoError last;
  // Blocks the calling thread between attempts. Five failures wait 200, 400, 600, 800 and 1000 ms,
  // 3 s in all, and the last error is the one returned.
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto moved = env.fs->rename(env.web.data, destination);
    // The move is the heal: a power loss must not bring the data folder back.
    if (moved) {
      (void)fs::sync_dir(*env.fs, env.quarantine);
      return std::nullopt;
    }
    last = moved.error();
    log::warn(kLogTarget, "[recovery] quarantine rename attempt {} failed: {}", attempt,
              last.text());
    env.clock->sleep_for(std::chrono::milliseconds(200 * (attempt + 1)));
  }
  return last.text();
}

// ---------------------------------------------------------------------------------------------
// The launch ladder

namespace {

// What one launch has decided so far. The apply functions change it, and run_launch_ladder stores
// the record and returns all three parts.
struct LadderState {
  IncidentState record;
  std::optional<RecoveryReport> report;
  bool support = false;

  // Sets both halves together: the record's state keeps the next launch in support mode, while the
  // flag puts this process there.
  void enter_support() {
    record.state = IncidentPhase::kSupport;
    support = true;
  }
};

void apply_clear_caches(RecoveryEnv& env, LadderState& s) {
  if (clear_webkit_caches(env)) {
    // Raises the rung from 0 only, so clearing caches at rung 2 does not forget that the data was
    // already quarantined.
    if (s.record.heal_rung == 0) s.record.heal_rung = 1;
    s.record.state = IncidentPhase::kRecovering;
    s.report = RecoveryReport{1, "caches_cleared"};
  } else {
    s.enter_support();
    s.report = RecoveryReport{1, "heal_failed"};
  }
}

void apply_quarantine(RecoveryEnv& env, const std::filesystem::path& incident_path,
                      LadderState& s) {
  // The intent is a copy because the check below needs the rung this launch came in with. Its
  // state is kRecovering, so if the process dies during the move the next launch does not enter
  // the pending branch and quarantine again.
  IncidentState intent = s.record;
  intent.state = IncidentPhase::kRecovering;
  intent.heal_rung = 2;
  intent.updated_at_secs = env.clock->unix_seconds();
  // store_incident gives a true value on failure, hence the error path inside this branch.
  if (store_incident(*env.fs, incident_path, intent)) {
    // Moving the data without a record of it would let the next launch repeat the quarantine.
    log::error(kLogTarget, "[recovery] cannot journal quarantine intent; entering support mode");
    // The record on disk still asks for the quarantine. Removing it keeps the next launch from
    // obeying it if the ladder's closing store fails as well.
    remove_incident(*env.fs, incident_path);
    s.enter_support();
    s.report = RecoveryReport{2, "heal_failed"};
    return;
  }
  if (!env.fs->stat(env.web.data)) {
    // There is nothing to move. From rung 0 or 1 the launch climbs to rung 2 without a report;
    // from rung 2 no step remains, so it ends in support mode.
    if (s.record.heal_rung <= 1) {
      s.record.heal_rung = 2;
      s.record.state = IncidentPhase::kRecovering;
    } else {
      s.enter_support();
      s.report = RecoveryReport{2, "ladder_exhausted"};
    }
    return;
  }
  if (auto failure = quarantine_web_data(env)) {
    log::error(kLogTarget, "[recovery] quarantine failed: {}", *failure);
    // heal_rung is left as it was, and the ladder's closing store replaces the rung 2 of the
    // intent with it.
    s.enter_support();
    s.report = RecoveryReport{2, "quarantine_failed"};
    return;
  }
  s.record.heal_rung = 2;
  s.record.state = IncidentPhase::kRecovering;
  s.report = RecoveryReport{2, "quarantined"};
  log::info(kLogTarget, "[recovery] WebsiteData quarantined");
}

// Quotes and escapes the action for the log, so that "wipe" reads Some("wipe"). The replace
// handler substitutes invalid UTF-8, on which dump would otherwise throw.
std::string debug_notation(const std::optional<std::string>& action) {
  if (!action) return "None";
  return fmt::format("Some({})",
                     Json(*action).dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace

LadderResult run_launch_ladder(RecoveryEnv& env, const std::filesystem::path& incident_path,
                               const std::string& app_version) {
  auto now = env.clock->unix_seconds();
  // Built before the old record is read, so there is a record to store when the old one is missing
  // or unreadable.
  LadderState s{fresh(app_version, make_launch_id(now, env.pid), now), std::nullopt, false};
  auto loaded = load_incident(*env.fs, incident_path);

  if (std::holds_alternative<IncidentUnreadable>(loaded)) {
    log::warn(kLogTarget, "[recovery] incident state unreadable; failing open");
  } else if (auto* old = std::get_if<IncidentState>(&loaded)) {
    // The rung outlives the launch, since it tells which heals have been used up; the streak grows
    // only if the previous launch had terminations. At UINT32_MAX it stays put, because wrapping
    // to 0 would look like a healthy history.
    s.record.heal_rung = old->heal_rung;
    if (old->terminations > 0)
      s.record.unhealthy_streak =
          old->unhealthy_streak == UINT32_MAX ? UINT32_MAX : old->unhealthy_streak + 1;
    // Support mode carries over from launch to launch for as long as the record exists.
    if (old->state == IncidentPhase::kSupport) {
      s.record.unhealthy_streak = 0;
      s.enter_support();
    } else if (old->state == IncidentPhase::kRecoveryPending) {
      if (old->pending_action == "clear_caches") {
        apply_clear_caches(env, s);
      } else if (old->pending_action == "quarantine") {
        apply_quarantine(env, incident_path, s);
      } else {
        // Covers a pending state with no action too, logged as None. The launch goes on with no
        // heal, and the closing store drops the request.
        log::warn(kLogTarget, "[recovery] ignoring unknown pending action {}",
                  debug_notation(old->pending_action));
      }
    } else if (s.record.unhealthy_streak >= 2 && s.record.heal_rung >= 2) {
      log::error(kLogTarget, "[recovery] ladder exhausted after quarantine; entering support mode");
      s.enter_support();
    } else if (s.record.unhealthy_streak >= 2 && s.record.heal_rung == 0) {
      // An old record with rung 0, streak 1 and 3 terminations gives streak 2, lands here and
      // leaves at rung 1. At rung 1 no branch matches however long the streak grows: moving the
      // data waits for the user's consent in the heal dialog.
      apply_clear_caches(env, s);
      if (s.report && s.report->outcome == "caches_cleared")
        log::info(kLogTarget,
                  "[recovery] rung 1: cleared WebKit caches after {} unhealthy launches",
                  s.record.unhealthy_streak);
    }
  }

  (void)store_incident(*env.fs, incident_path, s.record);
  return {std::move(s.record), std::move(s.report), s.support};
}

// ---------------------------------------------------------------------------------------------
// Accepted heals, the hooks and the dialogs

bool persist_pending_action(RecoveryRuntime& rt, const std::string& action) {
  auto loaded = load_incident(*rt.env->fs, rt.incident_path);
  auto* record = std::get_if<IncidentState>(&loaded);
  // Without a readable record there is nothing to attach the action to. The false result makes
  // reset_and_restart apply the heal at once.
  if (!record) return false;
  record->state = IncidentPhase::kRecoveryPending;
  record->pending_action = action;
  record->updated_at_secs = rt.env->clock->unix_seconds();
  return !store_incident(*rt.env->fs, rt.incident_path, *record);
}

namespace {

constexpr std::string_view kClearCaches = "clear_caches";
constexpr std::string_view kQuarantine = "quarantine";

// Gives null when no runtime is managed by the context, so each caller checks it first.
std::shared_ptr<RecoveryRuntime> runtime_of(AppContext& ctx) {
  return ctx.try_state<RecoveryRuntime>();
}

// Expects dialog_open to be set already by escalate; the answer clears it. Restarting from here
// does not leave support mode if the record was stored, since the ladder reads that state back.
void show_support_dialog(AppContext& ctx, const std::shared_ptr<RecoveryRuntime>& rt) {
  rt->support_mode = true;
  auto& env = *rt->env;
  auto loaded = load_incident(*env.fs, rt->incident_path);
  // Only an existing record is changed. If it is missing or unreadable, support mode holds for
  // this process alone.
  if (auto* record = std::get_if<IncidentState>(&loaded)) {
    record->state = IncidentPhase::kSupport;
    record->updated_at_secs = env.clock->unix_seconds();
    (void)store_incident(*env.fs, rt->incident_path, *record);
  }
  MessageDialog dialog;
  dialog.kind = MessageDialog::Kind::kError;
  dialog.title = "Kestrin needs help";
  dialog.message = fmt::format(
      "Kestrin's display engine keeps stopping and the automatic fixes have not helped.  This is "
      "likely a problem outside the app, such as a Linux or security-software issue.  Please "
      "contact {} so I can help directly.",
      env.support_address);
  dialog.ok_label = "Restart anyway";
  dialog.cancel_label = "Quit";
  ctx.host().message(std::move(dialog), [rt](bool restart) {
    rt->dialog_open = false;
    if (restart) {
      rt->env->process->restart();
    } else {
      rt->env->process->exit(0);
    }
  });
}

// "Reset and restart": a restart must never promise a reset that will not run, so when the choice
// cannot be recorded for the next launch the heal is applied now.
void reset_and_restart(AppContext& ctx, const std::shared_ptr<RecoveryRuntime>& rt,
                       std::string_view action) {
  if (persist_pending_action(*rt, std::string(action))) {
    rt->env->process->restart();
    return;
  }
  log::warn(kLogTarget, "[recovery] cannot record the chosen reset; applying it before restarting");
  bool healed = false;
  // The two heals report in opposite ways: clear_webkit_caches returns true on success,
  // quarantine_web_data returns nullopt.
  if (action == kClearCaches) {
    healed = clear_webkit_caches(*rt->env);
    if (healed) log::info(kLogTarget, "[recovery] cleared WebKit caches before restarting");
  } else if (auto failure = quarantine_web_data(*rt->env)) {
    log::error(kLogTarget, "[recovery] quarantine failed: {}", *failure);
  } else {
    healed = true;
    log::info(kLogTarget, "[recovery] WebsiteData quarantined");
  }
  if (healed) {
    rt->env->process->restart();
  } else {
    // Called directly because dialog_open is still set from the heal dialog; going through
    // escalate would return at once and show nothing.
    show_support_dialog(ctx, rt);
  }
}

void show_heal_dialog(AppContext& ctx, const std::shared_ptr<RecoveryRuntime>& rt,
                      std::string_view action) {
  MessageDialog dialog;
  dialog.kind = MessageDialog::Kind::kWarning;
  dialog.title = "Kestrin needs to restart";
  dialog.message =
      action == kClearCaches
          ? "Kestrin's display engine keeps stopping.  Clearing its caches may fix this.  No user "
            "data is affected."
          : "Kestrin's display engine keeps stopping.  Resetting its stored browser data may fix "
            "this.  Your projects, samples and backups are not affected, though in-app library "
            "entries and recoverable sessions may need re-importing.  The reset data is kept on "
            "disk in case anything needs recovering.";
  dialog.ok_label = "Reset and restart";
  dialog.cancel_label = "Quit";
  // The callback keeps ctx by reference and action as a view, so both must outlive the dialog. The
  // callers pass the constants above, whose text lasts for the whole program.
  ctx.host().message(std::move(dialog), [&ctx, rt, action](bool reset) {
    if (reset) {
      // dialog_open stays set on this path, which holds back a second dialog while the reset is
      // applied.
      reset_and_restart(ctx, rt, action);
    } else {
      rt->dialog_open = false;
      rt->env->process->exit(0);
    }
  });
}

void escalate(AppContext& ctx, const std::shared_ptr<RecoveryRuntime>& rt) {
  // One dialog at a time; a termination meanwhile has already been counted and recorded.
  if (rt->dialog_open.exchange(true)) return;
  if (rt->support_mode) {
    show_support_dialog(ctx, rt);
    return;
  }
  auto loaded = load_incident(*rt->env->fs, rt->incident_path);
  auto* record = std::get_if<IncidentState>(&loaded);
  // The dialog offers the step after the last one taken: rung 0 offers clearing caches, rung 1 the
  // quarantine, and rung 2 has only support left.
  if (record && (record->state == IncidentPhase::kSupport || record->heal_rung >= 2)) {
    show_support_dialog(ctx, rt);
  } else if (record && record->heal_rung == 1) {
    show_heal_dialog(ctx, rt, kQuarantine);
  } else {
    // A missing or unreadable record ends here as well, with the mildest heal.
    show_heal_dialog(ctx, rt, kClearCaches);
  }
}

}  // namespace

// The termination is recorded before the choice between reload and dialog, so the next launch can
// count this one as unhealthy even if the process ends while a dialog is open.
void on_web_content_terminated(AppContext& ctx, const std::string& window) {
  auto rt = runtime_of(ctx);
  if (!rt) {
    ctx.host().reload(window);
    return;
  }
  auto& env = *rt->env;
  auto phase = rt->phase();
  log::error(kLogTarget, "[recovery] WebContent process terminated (last phase: '{}')", phase);
  rt->note_termination(env.clock->monotonic());
  std::uint32_t n = ++rt->terminations;

  auto loaded = load_incident(*env.fs, rt->incident_path);
  if (auto* record = std::get_if<IncidentState>(&loaded)) {
    // Stores the running total of this process, replacing the earlier number instead of adding to
    // it.
    record->terminations = n;
    record->last_phase = phase;
    record->updated_at_secs = env.clock->unix_seconds();
    (void)store_incident(*env.fs, rt->incident_path, *record);
  } else if (std::holds_alternative<IncidentMissing>(loaded)) {
    // The record is gone once startup has settled, so a later termination starts a new one. An
    // unreadable record matches neither branch and is left untouched.
    auto now = env.clock->unix_seconds();
    auto record = fresh(rt->app_version, make_launch_id(now, env.pid), now);
    record.terminations = n;
    record.last_phase = phase;
    (void)store_incident(*env.fs, rt->incident_path, record);
  }

  // Support mode never spends a silent reload.
  if (rt->support_mode || rt->silent_reloads.fetch_add(1) > 0) {
    // fetch_add returns the count before the addition: 0 is the first termination of the epoch and
    // falls through to the reload, 1 or more comes here. In support mode the short-circuit skips
    // the addition.
    escalate(ctx, rt);
    return;
  }
  log::warn(kLogTarget, "[recovery] reloading webview (one silent reload per epoch)");
  (void)ctx.host().reload(window);
}

// Shares one phase slot with report_startup_phase, so the last writer decides what a termination
// logs and records.
void on_page_load(AppContext& ctx, const PageLoad& event) {
  auto rt = runtime_of(ctx);
  if (!rt) return;
  rt->set_phase(event.phase == PageLoad::Phase::kStarted ? "pageload.started"
                                                         : "pageload.finished");
}

// ---------------------------------------------------------------------------------------------
// The plugin and its commands

Plugin recovery_plugin(RecoveryOptions options) {
  Plugin plugin;
  plugin.name = "ks-recovery";
  plugin.setup = [options = std::move(options)](AppContext& ctx) {
    const auto& folders = ctx.folders();
    // An empty data folder would make the incident and quarantine paths relative to the working
    // directory, so set-up stops instead.
    if (folders.data.empty()) throw std::runtime_error("the application data folder is unknown");
    if (folders.home.empty()) throw std::runtime_error("the home folder is unknown");
    auto env = std::make_shared<RecoveryEnv>();
    env->fs = options.fs ? options.fs : fs::posix_fs();
    env->clock = options.clock ? options.clock : make_system_clock();
    env->process = options.process ? options.process : make_context_process_control(ctx);
    env->web = options.web_paths ? options.web_paths(folders) : default_web_engine_paths(folders);
    env->quarantine = folders.data / "webkit-quarantine";
    env->pid = options.pid ? *options.pid : static_cast<std::uint32_t>(::getpid());
    env->support_address = options.support_address;
    auto incident_path = folders.data / kIncidentFileName;
    const auto& version = ctx.identity().version;
    // Runs before the runtime is managed, because the runtime is built from the ladder's report
    // and support flag.
    auto result = run_launch_ladder(*env, incident_path, version);
    ctx.manage(std::make_shared<RecoveryRuntime>(incident_path, version, std::move(result.report),
                                                 result.support_mode, std::move(env)));
  };
  plugin.on_web_content_terminated = on_web_content_terminated;
  plugin.on_page_load = on_page_load;
  return plugin;
}

// Explicit ranges keep the test independent of the locale, and bytes above 127 fail it. An
// underscore or a space is refused, while an empty phase passes.
bool valid_phase(std::string_view phase) {
  if (phase.size() > 64) return false;
  for (unsigned char c : phase) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::vector<Command> recovery_commands() {
  return {
      Command::sync("report_startup_phase",
                    [](CommandCall& call) {
                      auto phase = call.args().required<std::string>("phase");
                      auto rt = runtime_of(call.ctx());
                      // A phase that fails the check is dropped without an error; the caller gets
                      // null either way.
                      if (rt && valid_phase(phase)) rt->set_phase(std::move(phase));
                      return Response::null();
                    }),
      Command::sync("report_startup_hazards_settled",
                    [](CommandCall& call) {
                      auto rt = runtime_of(call.ctx());
                      if (!rt) return Response::null();
                      // From here on note_termination may open new epochs. Deleting the record
                      // also drops its streak and rung, so the next launch does not inherit them.
                      rt->healthy = true;
                      remove_incident(*rt->env->fs, rt->incident_path);
                      log::info(kLogTarget,
                                "[recovery] startup hazards settled; launch marked healthy");
                      return Response::null();
                    }),
      Command::sync("take_recovery_report",
                    [](CommandCall& call) {
                      auto rt = runtime_of(call.ctx());
                      if (!rt) return Response::null();
                      auto report = rt->take_report();
                      // The report is handed out once; later calls answer null.
                      return report ? Response::json(report->to_json()) : Response::null();
                    }),
  };
}

}  // namespace kestrin::recovery
