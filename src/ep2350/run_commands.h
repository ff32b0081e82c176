#pragma once

// Starting, resuming, putting back and dismissing converge runs: the mic established afresh, its
// write keys held for the whole run, a recovery point taken before anything changes, the target
// and its content built from the run's source, the engine run through a `FileJournal`.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/fs/fs.h"
#include "platform/core/json.h"
#include "src/ep2350/backup.h"
#include "src/ep2350/converge.h"
#include "src/ep2350/env.h"
#include "src/ep2350/runs.h"

namespace kestrin::ep2350 {

struct StartRun {
  RunSource source;
  std::string kind;
  std::string reason;
  std::optional<std::pair<std::string, std::string>> expected_digest;  // digest, message
  Policy policy;
  bool pause_before_config = false;
  bool then_backup_as_test_state = false;
};

struct RunResult {
  std::string operation_id;
  Outcome outcome;
  std::optional<std::string> recovery_point_id;
  std::optional<std::string> test_state_id;
};
Json to_json(const RunResult& result);

std::expected<RunResult, std::string> start_run_inner(
    Env& env, const fs::Path& data_folder, std::string_view path, const StartRun& run,
    std::optional<std::vector<std::string>> supersedes);

// The hash of the root config.json among `files` (or "absent") must be `expected`.
std::expected<void, std::string> check_expected_config(const std::vector<InventoryFile>& files,
                                                       std::string_view expected);

// The test-state target: the recovery point's files without config.json and the root 1.wav-4.wav.
Inventory test_state_inventory(const Inventory& recovery_point);

// The files of two inventories equal apart from config.json, set-aside and staging names.
bool same_apart_from_config(const Inventory& a, const Inventory& b);

// The commands.
std::expected<RunResult, std::string> write_config(Env& env, const fs::Path& data_folder,
                                                   std::string_view path,
                                                   std::string_view config_text,
                                                   std::string_view expected_config_sha256);
std::expected<RunResult, std::string> restore_backup(Env& env, const fs::Path& data_folder,
                                                     std::string_view path,
                                                     std::string_view backup_id);
std::expected<RunResult, std::string> set_test_state(Env& env, const fs::Path& data_folder,
                                                     std::string_view path);
std::expected<RunResult, std::string> resume_run(Env& env, const fs::Path& data_folder,
                                                 std::string_view path,
                                                 std::string_view operation_id);
std::expected<RunResult, std::string> restore_unfinished_run(Env& env, const fs::Path& data_folder,
                                                             std::string_view path,
                                                             std::string_view operation_id);
std::expected<void, std::string> dismiss_run(Env& env, const fs::Path& data_folder,
                                             std::string_view operation_id);

// Letters, digits and "-" only (the empty id passes).
bool valid_operation_id(std::string_view id);

}  // namespace kestrin::ep2350
