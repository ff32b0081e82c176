#pragma once

// The converge engine: makes a mic's volume hold exactly a target state in journaled steps, so a
// run stopped at any point continues from its journal (or is put back from its recovery point).
// The configuration is set aside first and written last; every file is staged, flushed, read
// back and checked before it takes its name; scripts and factory samples are never replaced.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/json.h"
#include "src/ep2350/inventory.h"
#include "src/ep2350/volume_ops.h"

namespace kestrin::ep2350 {

struct TargetFile {
  std::string path;
  std::string sha256;
  std::uint64_t size = 0;
  bool operator==(const TargetFile&) const = default;
};

struct TargetState {
  std::vector<TargetFile> files;  // never the root config.json: that travels in `config`
  std::vector<std::string> dirs;
  std::optional<std::string> config;

  static TargetState from_inventory(const Inventory& inventory, std::optional<std::string> config);
  Inventory as_inventory() const;
};

// The hash of the root config.json among `files`, or "absent".
std::string config_sha256_or_absent(const std::vector<InventoryFile>& files);

class ContentSource {
 public:
  virtual ~ContentSource() = default;
  virtual std::expected<std::string, std::string> load(std::string_view path,
                                                       std::string_view sha256) = 0;
};

// Bytes by lower-cased volume-relative path.
class MemorySource final : public ContentSource {
 public:
  void put(std::string_view path, std::string bytes);
  std::expected<std::string, std::string> load(std::string_view path,
                                               std::string_view sha256) override;

 private:
  std::map<std::string, std::string> files_;
};

enum class Step {
  kPlanned,
  kQuarantining,
  kQuarantined,
  kCleared,
  kPlaced,
  kPausedBeforeConfig,
  kConfigWritten,
  kDone
};
std::string_view step_name(Step step);
std::optional<Step> parse_step(std::string_view name);

struct ConvergeJournal {
  std::string operation_id;
  std::string kind;
  std::string pairing_id;
  std::optional<std::string> usb_serial;
  std::string generation_id;
  std::string source_digest;
  std::string target_digest;
  std::optional<std::string> recovery_point_id;
  Step step = Step::kPlanned;
  bool own_quarantine = false;
  std::vector<std::string> moved_aside;
  std::uint64_t started_at_secs = 0;
  bool operator==(const ConvergeJournal&) const = default;
};
Json to_json(const ConvergeJournal& journal);
std::expected<ConvergeJournal, std::string> converge_journal_from_json(const Json& value);

struct Policy {
  bool may_write_factory_samples = false;
  bool operator==(const Policy&) const = default;
};
Json to_json(const Policy& policy);
std::expected<Policy, std::string> policy_from_json(const Json& value);

// Where the engine keeps its journal. Each call returns once what it did is durable.
class JournalStore {
 public:
  virtual ~JournalStore() = default;
  virtual std::expected<void, std::string> save(const ConvergeJournal& journal) = 0;
  virtual std::expected<void, std::string> cancel() = 0;
  virtual std::expected<void, std::string> clear() = 0;
  // Records the run's set-aside names before a configuration is moved to one of them.
  virtual std::expected<void, std::string> save_kept_note(const ConvergeJournal& journal) = 0;
};

struct Exception {
  std::string path;
  std::string kind;   // "changed", "missing", "extra"
  std::string klass;  // "script", "factory-sample"
  bool operator==(const Exception&) const = default;
};
Json to_json(const Exception& e);

struct Comparison {
  std::vector<std::string> differences;
  std::vector<Exception> exceptions;
};

Comparison compare(const TargetState& target, const Inventory& volume,
                   const std::vector<std::string>& moved_aside);
std::vector<std::string> compare_config_only(const TargetState& target,
                                             const std::vector<InventoryFile>& files);
// A root name "kssold…tmp": the set-aside configuration or a kept copy of one.
bool is_quarantine_name(std::string_view path);

struct RunContext {
  ConvergeJournal journal;
  std::optional<std::string> expected_source_digest;
  std::optional<std::string> expected_config_sha256;
  std::function<std::expected<void, std::string>()> identity_guard;
  bool config_only = false;
  bool pause_before_config = false;
  // The recovery point's inventory when the run can be put back: planning also proves the
  // put-back fits.
  std::optional<Inventory> undo_target;
};

struct Finished {
  std::string final_digest;
  std::vector<Exception> exceptions;
  std::vector<std::string> moved_aside;
};
// Finished, or paused (no value).
using Outcome = std::optional<Finished>;

std::expected<Outcome, std::string> run(VolumeOps& volume, const TargetState& target,
                                        ContentSource& source, bool may_write_factory_samples,
                                        JournalStore& store, RunContext context);

// The room a run to `target` (its config as the root config.json) needs on a volume holding
// `volume`, in clusters of `c`: the target's files, what stays beside them while the run is under
// way, a cluster per folder and one more. `kept_by_run` are the names the run itself set aside.
std::uint64_t space_needed(const Inventory& target, const Inventory& volume, std::uint64_t c,
                           const std::vector<std::string>& kept_by_run = {});

// Writes `bytes` to `path` through the staging name in its folder, read back and checked.
std::expected<void, std::string> place_file(VolumeOps& volume, std::string_view path,
                                            std::string_view bytes, bool present);

}  // namespace kestrin::ep2350
