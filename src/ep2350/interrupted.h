#pragma once

// Settling a transaction that did not finish: list the journals left behind, put the mic back
// from the snapshot, or dismiss the journal and accept the mic as it is. Snapshot folders are
// never deleted, so a restore stays possible after a dismissal.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/fs/fs.h"
#include "src/ep2350/env.h"
#include "src/ep2350/transaction.h"
#include "src/ep2350/transaction_records.h"

namespace kestrin::ep2350 {

// Every journal on this computer, newest first (journals of one second keep listing order).
std::expected<std::vector<Ep2350Journal>, std::string> list_ep2350_interrupted(
    Env& env, const fs::Path& data_folder);

// Why the snapshot belongs elsewhere, or nothing.
std::expected<void, std::string> check_snapshot_matches(const Ep2350Manifest& manifest,
                                                        std::string_view volume,
                                                        const DeviceKey& key,
                                                        const VolumeInfo& live);

struct RestorePlan {
  std::vector<std::pair<std::string, std::string>> files;  // target, stored bytes
  std::optional<std::string> config;
  std::vector<std::string> removals;
};

// Reads and verifies every stored copy before anything is written to the mic.
std::expected<RestorePlan, std::string> plan_restore(
    fs::Fs& fs, const std::vector<Ep2350SnapshotEntry>& entries, const fs::Path& snapshot_folder);

// Writes the plan back. Stored files go back exactly as they were, with no WAV check: the copy
// was verified against its hash, and a sample the mic held before is what the user gets back,
// however it is formed. The configuration must still be one JSON value, or the mic cannot boot.
// A name that already holds its copy is passed over; what the change put at a name goes first when
// the copy cannot be staged beside it, so a nearly full mic can always be put back.
std::expected<std::vector<std::string>, std::string> apply_restore(Env& env, const fs::Path& root,
                                                                   const RestorePlan& plan,
                                                                   std::string_view file_stage,
                                                                   std::string_view config_stage);

std::expected<std::vector<std::string>, std::string> restore_ep2350_snapshot(
    Env& env, const fs::Path& data_folder, std::string_view transaction_id,
    std::string_view volume);

// Dismissing needs neither the mic nor its keys; when the journal's mic is connected and free, the
// staging files the change left on it are cleared on the way.
std::expected<void, std::string> dismiss_ep2350_interrupted(Env& env, const fs::Path& data_folder,
                                                            std::string_view transaction_id);

}  // namespace kestrin::ep2350
