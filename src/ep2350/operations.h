#pragma once

// The steps behind the EP-2350 application commands that read, preserve, eject and back up a
// mic. Each answers its value or the one English sentence the page shows.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/fs/fs.h"
#include "platform/core/json.h"
#include "src/ep2350/backup.h"
#include "src/ep2350/env.h"

namespace kestrin::ep2350 {

// The bytes of one file of a listed volume (confirmed or not). Links on the volume are never
// followed and no more than a mic holds is read.
std::expected<std::string, std::string> read_volume_file_command(Env& env, std::string_view volume,
                                                                 std::string_view name);

struct QuarantinedConfig {
  std::string id;
  std::string path;
  std::uint64_t bytes = 0;
};
Json to_json(const QuarantinedConfig& q);

// Keeps a flushed copy of a listed volume's `config.json` in `ep2350-quarantine`.
std::expected<QuarantinedConfig, std::string> quarantine_config(Env& env,
                                                                const fs::Path& data_folder,
                                                                std::string_view volume);

// Ejects a confirmed mic's whole disk, holding the volume's write key meanwhile.
std::expected<void, std::string> eject_mic(Env& env, std::string_view path);

std::expected<std::vector<BackupSummary>, std::string> list_backups(Env& env,
                                                                    const fs::Path& data_folder,
                                                                    std::string_view pairing_id);

// Backs up a confirmed mic; a user baseline is pinned.
std::expected<BackupSummary, std::string> take_backup(Env& env, const fs::Path& data_folder,
                                                      std::string_view path, BackupKind kind,
                                                      std::string_view reason);

}  // namespace kestrin::ep2350
