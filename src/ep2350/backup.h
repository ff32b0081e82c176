#pragma once

// Backups: complete, verified copies of a mic's files in the application data folder, kept
// under the mic's pairing id. Recovery points are taken before every run, user baselines when
// the user asks, test states after a test run; pinned ones are never pruned.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/fs/fs.h"
#include "platform/core/json.h"
#include "src/ep2350/env.h"
#include "src/ep2350/inventory.h"
#include "src/ep2350/volume_ops.h"

namespace kestrin::ep2350 {

enum class BackupKind { kRecoveryPoint, kUserBaseline, kTestState };

std::string_view kind_name(BackupKind kind);  // "recovery-point", "user-baseline", "test-state"
std::optional<BackupKind> parse_kind(std::string_view name);
// The bridge's words for a kind it does not know.
std::string unknown_kind_message(std::string_view name);

struct BackupManifest {
  std::string id;
  BackupKind kind = BackupKind::kRecoveryPoint;
  std::string pairing_id;
  std::string generation_id;
  std::uint64_t created_at_secs = 0;
  std::string reason;
  Inventory inventory;
  std::string source_digest;
  bool pinned = false;
};

Json to_json(const BackupManifest& manifest);
// All fields required, unknown ones ignored; the message says what is wrong.
std::expected<BackupManifest, std::string> manifest_from_json(const Json& value);

struct BackupSummary {
  std::string id;
  BackupKind kind = BackupKind::kRecoveryPoint;
  std::string reason;
  std::uint64_t created_at_secs = 0;
  std::string generation_id;
  std::string source_digest;
  std::uint64_t file_count = 0;
  std::uint64_t bytes = 0;
  bool has_config = false;
  std::vector<std::string> scripts;
  bool pinned = false;
};

BackupSummary summarise(const BackupManifest& manifest);
Json to_json(const BackupSummary& summary);

inline constexpr std::size_t kKeptRecoveryPoints = 20;

// The store folder `ep2350-backups` of the application data folder (not created here).
std::expected<fs::Path, std::string> backup_store(const fs::Path& data_folder);

// A backup id or pairing id used in a path: letters, digits, "-" and "_" only.
bool safe_id(std::string_view id);

class BackupStore {
 public:
  BackupStore(fs::Fs& fs, fs::Path folder, Clock& clock);

  const fs::Path& folder() const { return folder_; }

  std::expected<fs::Path, std::string> pairing_dir(std::string_view pairing_id) const;
  std::expected<fs::Path, std::string> backup_dir(std::string_view pairing_id,
                                                  std::string_view backup_id) const;
  static std::expected<fs::Path, std::string> data_path(const fs::Path& backup_dir,
                                                        std::string_view path);
  // "{prefix}-{nanoseconds}-{counter}", in lower-case hexadecimal.
  std::string new_id(std::string_view prefix) const;

  // Copies every file of the volume, checks each copy, then writes the manifest. Every copy, the
  // manifest and the folders holding them are flushed before it answers, so a backup reported
  // taken survives a power cut. A failure leaves no backup folder behind.
  std::expected<BackupManifest, std::string> take(VolumeOps& volume, std::string_view pairing_id,
                                                  std::string_view generation_id, BackupKind kind,
                                                  std::string_view reason);
  std::expected<void, std::string> write_manifest(const fs::Path& backup_dir,
                                                  const BackupManifest& manifest);
  // Newest first (equal seconds: the greater id first); unreadable backups are left out.
  std::expected<std::vector<BackupManifest>, std::string> list(std::string_view pairing_id);
  // Removes the unpinned recovery points after the newest 20 (besides `keep`); answers the ids.
  std::expected<std::vector<std::string>, std::string> prune(std::string_view pairing_id,
                                                             std::string_view keep);
  std::expected<void, std::string> remove(std::string_view pairing_id, std::string_view backup_id);
  std::expected<BackupManifest, std::string> load(std::string_view pairing_id,
                                                  std::string_view backup_id);
  std::expected<void, std::string> verify(const BackupManifest& manifest);
  std::expected<void, std::string> set_pinned(std::string_view pairing_id,
                                              std::string_view backup_id);

 private:
  fs::Fs& fs_;
  fs::Path folder_;
  Clock& clock_;
};

// The copies of one backup, as the content of a run that puts the backup back.
class BackupSource {
 public:
  static std::expected<BackupSource, std::string> open(const BackupStore& store,
                                                       const BackupManifest& manifest, fs::Fs& fs);
  // The copy's bytes, refused unless they hash to `sha256`.
  std::expected<std::string, std::string> load(std::string_view path, std::string_view sha256);

 private:
  BackupSource(fs::Fs& fs, fs::Path dir) : fs_(&fs), dir_(std::move(dir)) {}
  fs::Fs* fs_;
  fs::Path dir_;
};

}  // namespace kestrin::ep2350
