#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/app_context.h"
#include "platform/core/clock.h"
#include "platform/core/command.h"
#include "platform/core/fs/fs.h"
#include "platform/core/json.h"
#include "platform/core/plugin.h"
#include "src/recovery/incident.h"
#include "src/recovery/process_control.h"

namespace kestrin::recovery {

inline constexpr std::string_view kLogTarget = "kestrin::recovery";
inline constexpr std::string_view kSupportAddress = "support@kestrin.app";

// The web engine's own folders, as the desktop host places them.
struct WebEnginePaths {
  std::filesystem::path data;   // stored web data (local storage, databases, cookies)
  std::filesystem::path cache;  // caches only
};

// `<data>/webkit` and `<cache>/webkit` (platform/core/webview_folders.h, where the host opens
// them).
WebEnginePaths default_web_engine_paths(const AppFolders& folders);

// What the ladder, the hooks and the dialogs work with; every piece is a seam for tests.
struct RecoveryEnv {
  std::shared_ptr<fs::Fs> fs;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<ProcessControl> process;
  WebEnginePaths web;
  std::filesystem::path quarantine;  // `<data>/webkit-quarantine`
  std::uint32_t pid = 0;
  std::string support_address{kSupportAddress};
};

// The heal the ladder applied at this launch.
struct RecoveryReport {
  std::uint32_t heal_rung = 0;
  std::string outcome;  // "caches_cleared", "heal_failed", "quarantined", ...
  std::uint32_t phase_schema_version = 1;

  Json to_json() const;
  bool operator==(const RecoveryReport&) const = default;
};

// One per process, managed state of the app.
class RecoveryRuntime {
 public:
  RecoveryRuntime(std::filesystem::path incident_path, std::string app_version,
                  std::optional<RecoveryReport> report, bool support_mode,
                  std::shared_ptr<RecoveryEnv> env);

  const std::filesystem::path incident_path;
  const std::string app_version;
  const std::shared_ptr<RecoveryEnv> env;

  std::string phase() const;
  void set_phase(std::string phase);
  std::optional<RecoveryReport> take_report();
  // Records a termination at `now`; a new epoch (silent reloads back to 0) starts at the first
  // one, and after the healthy mark at one more than 30 s after the previous.
  void note_termination(std::chrono::steady_clock::time_point now);

  std::atomic<std::uint32_t> terminations{0};
  std::atomic<std::uint32_t> silent_reloads{0};
  std::atomic<bool> healthy{false};
  std::atomic<bool> support_mode{false};
  std::atomic<bool> dialog_open{false};

 private:
  mutable std::mutex phase_mu_;
  std::string phase_;
  std::mutex last_termination_mu_;
  std::optional<std::chrono::steady_clock::time_point> last_termination_;
  std::mutex report_mu_;
  std::optional<RecoveryReport> report_;
};

struct LadderResult {
  IncidentState record;  // the new launch's record, as stored
  std::optional<RecoveryReport> report;
  bool support_mode = false;
};

// Reads the previous launch's record, applies a heal it calls for and writes the new record.
// Runs before any window exists; never fails.
LadderResult run_launch_ladder(RecoveryEnv& env, const std::filesystem::path& incident_path,
                               const std::string& app_version);

// Removes the web engine's cache folder; true when it is gone.
bool clear_webkit_caches(RecoveryEnv& env);
// Moves the web data folder into the quarantine folder; the failure's text, or nullopt.
std::optional<std::string> quarantine_web_data(RecoveryEnv& env);

// Records a heal the user accepted for the next launch; false when it could not be recorded.
bool persist_pending_action(RecoveryRuntime& runtime, const std::string& action);

// The hooks and the dialogs, on the main thread.
void on_web_content_terminated(AppContext& ctx, const std::string& window);
void on_page_load(AppContext& ctx, const PageLoad& event);

struct RecoveryOptions {
  std::shared_ptr<fs::Fs> fs;               // default: the real file system
  std::shared_ptr<Clock> clock;             // default: the system clocks
  std::shared_ptr<ProcessControl> process;  // default: the context's exit and restart request
  // Default: default_web_engine_paths.
  std::function<WebEnginePaths(const AppFolders&)> web_paths;
  std::optional<std::uint32_t> pid;  // default: this process
  std::string support_address{kSupportAddress};
};

// `ks-recovery`: the launch ladder at set-up, the web-content-terminated and page-load hooks.
Plugin recovery_plugin(RecoveryOptions options = {});

// report_startup_phase, report_startup_hazards_settled, take_recovery_report.
std::vector<Command> recovery_commands();

// A phase the interface may name: at most 64 bytes of ASCII letters, digits, "." and "-".
bool valid_phase(std::string_view phase);

}  // namespace kestrin::recovery
