#pragma once
// The one engine handle every stem command, job and the launch sweep share: the engine's folders,
// its event emitter, its shared mutable state and its backend. Copies are cheap and share the
// state and the backend.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/stem-engine/backend.h"
#include "lib/stem-models/catalogue.h"
#include "platform/core/fs/fs.h"
#include "platform/core/json.h"

namespace vantorel_stem_engine {

using Path = std::filesystem::path;

// An external separation program while it runs; the runner that starts one supplies this.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  // Kills the program and waits for it to end; failures are the caller's to ignore.
  virtual void kill_and_wait() = 0;
};

struct ChildSlot {
  std::mutex mu;
  std::unique_ptr<ChildProcess> child;
};

// A claimed job: its program (when one runs) and its cancel flag.
struct JobHandle {
  std::shared_ptr<ChildSlot> child = std::make_shared<ChildSlot>();
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
};

// What the launch sweep works with, kept in the state while it runs.
struct LaunchSweep {
  std::optional<std::uint64_t> budget;  // none: the budget could not be read (keep everything)
  std::chrono::system_clock::time_point launched_at;
  std::chrono::seconds max_age{604800};
  std::uint32_t reserved = 0;
};

inline constexpr std::size_t kMaxEarlyCancels = 16;

// One per context, shared by all its copies. Lock order: jobs_mu before early_mu.
struct EngineState {
  std::mutex jobs_mu;
  std::map<std::string, JobHandle> jobs;
  std::mutex early_mu;
  std::deque<std::string> early_cancels;  // oldest first, at most kMaxEarlyCancels
  std::mutex download_mu;                 // guards the two below
  std::optional<std::string> download_current;
  std::deque<std::string> download_early_cancels;  // oldest first, at most kMaxEarlyCancels
  std::atomic<bool> download_cancel{false};
  std::mutex models_lock;  // serialises a model's status check with moves of its file
  std::mutex sweep_mu;
  std::condition_variable sweep_cv;  // notified when the launch-sweep slot empties
  std::optional<LaunchSweep> launch_sweep;
  std::atomic<bool> installing{false};
};

using Emitter = std::function<void(const std::string& name, const kestrin::Json& payload)>;
using SidecarLocator = std::function<std::expected<Path, std::string>()>;

inline constexpr char kNoSidecarText[] = "No desktop sidecar selected";

struct EngineContext {
  Path models_dir;  // <data>/models
  Path jobs_dir;    // <cache>/stems
  Path inputs_dir;  // <cache>/stems-inputs
  std::shared_ptr<const SidecarLocator> sidecar_locator;
  std::shared_ptr<const Emitter> emitter;
  std::shared_ptr<EngineState> state;
  std::shared_ptr<const PreparedAudioBackend> backend;  // the format dispatch
  std::shared_ptr<const vantorel_stem_models::Catalogue> catalogue;
  std::shared_ptr<kestrin::fs::Fs> fs;

  // A context whose locator answers "No desktop sidecar selected": the program runner is
  // reached only when no backend is held.
  static EngineContext with_backend(
      Path models_dir, Path jobs_dir, Path inputs_dir, Emitter emitter,
      std::shared_ptr<const PreparedAudioBackend> backend,
      std::shared_ptr<const vantorel_stem_models::Catalogue> catalogue,
      std::shared_ptr<kestrin::fs::Fs> fs);

  // Sends an event to every page; a failure to deliver is dropped.
  void emit(const std::string& name, const kestrin::Json& payload) const;
};

// What the engine runs on, as `stems_runtime` answers it.
struct StemsRuntime {
  std::string engine = "desktop";
  std::optional<unsigned> onnx_threads;
  std::optional<std::uint64_t> total_memory_bytes;
};
kestrin::Json to_json(const StemsRuntime& runtime);
// StemsRuntime { engine: "desktop", onnx_threads: None, total_memory_bytes: Some(1) }
std::string debug_text(const StemsRuntime& runtime);

// 1 to 64 bytes of ASCII letters, digits, "-" and "_"; else "Invalid job id '{}'".
std::expected<void, std::string> validate_job_id(std::string_view id);

// "%" and two hex digits become that byte; anything else stays; invalid UTF-8 is replaced.
std::string percent_decode(std::string_view text);

// A "file://" address is decoded to its path; a "content://" one is refused with
// "Unsupported file location: {}"; anything else is the path itself.
std::expected<Path, std::string> resolve_source_path(std::string_view text);

// Sets the job's cancel flag and kills its program; an id no job holds yet is remembered (the
// latest 16) so that its job ends as cancelled when it starts.
void cancel_job(EngineState& state, const std::string& job_id);

// At exit: empties the job table, cancelling every job and killing every program.
void kill_all(EngineState& state);

}  // namespace vantorel_stem_engine
