#pragma once

// Run records: one pretty JSON file per unfinished converge run in `ep2350-runs`, written
// durably after every step by `FileJournal`, listed as the unfinished runs (a record named in
// another's `supersedes` hidden), and the kept notes of configurations a run set aside.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/core/fs/fs.h"
#include "platform/core/json.h"
#include "src/ep2350/converge.h"

namespace kestrin::ep2350 {

struct ConfigSource {
  std::string config_text;
  std::string expected_config_sha256;  // or "absent"
  bool operator==(const ConfigSource&) const = default;
};
struct BackupRunSource {
  std::string backup_id;
  bool operator==(const BackupRunSource&) const = default;
};
struct FixtureSource {
  std::string fixture_id;
  std::string test_state_id;
  bool operator==(const FixtureSource&) const = default;
};
using RunSource = std::variant<ConfigSource, BackupRunSource, FixtureSource>;
Json to_json(const RunSource& source);
std::expected<RunSource, std::string> run_source_from_json(const Json& value);

struct RunRecord {
  ConvergeJournal journal;
  RunSource source;
  Policy policy;
  bool then_backup_as_test_state = false;
  std::vector<std::string> supersedes;
  bool operator==(const RunRecord&) const = default;
};
Json to_json(const RunRecord& record);
std::expected<RunRecord, std::string> run_record_from_json(const Json& value);
std::expected<RunRecord, std::string> parse_run_record(std::string_view text);

inline constexpr std::string_view kRunsFolder = "ep2350-runs";

// `ep2350-runs` in the application data folder; touches no file.
std::expected<fs::Path, std::string> runs_dir(const fs::Path& data_folder);

// Deletes one record; a file already gone counts as deleted.
fs::IoResult<void> remove_record(fs::Fs& fs, const fs::Path& path);

// Every record, oldest first; an unreadable one fails the whole listing.
std::expected<std::vector<RunRecord>, std::string> read_all_runs(fs::Fs& fs,
                                                                 const fs::Path& runs_folder);
// Without the runs that any record supersedes.
std::vector<RunRecord> visible_runs(std::vector<RunRecord> all);
std::expected<std::vector<RunRecord>, std::string> unfinished_runs(fs::Fs& fs,
                                                                   const fs::Path& data_folder);
std::expected<void, std::string> ensure_no_unfinished_run(fs::Fs& fs, const fs::Path& data_folder,
                                                          std::string_view pairing_id);

// The ids a run's end removes with `ids`: each superseded record's own `supersedes` too, so a
// run superseded only by a superseded run cannot show again once both records are gone.
std::vector<std::string> superseded_closure(fs::Fs& fs, const fs::Path& runs_folder,
                                            const std::vector<std::string>& ids);

// `kept/{operationId}.json` beside the record.
fs::Path kept_path(const fs::Path& record_path, std::string_view operation_id);
// "Could not note the kept file: {err}" on failure.
std::expected<void, std::string> save_kept_note(fs::Fs& fs, const fs::Path& record_path,
                                                const ConvergeJournal& journal);

// The engine's journal store for one run: the whole record written after every step.
class FileJournal final : public JournalStore {
 public:
  FileJournal(fs::Fs& fs, RunRecord record, fs::Path path)
      : fs_(fs), record_(std::move(record)), path_(std::move(path)) {}

  const RunRecord& record() const { return record_; }
  const fs::Path& path() const { return path_; }

  std::expected<void, std::string> save(const ConvergeJournal& journal) override;
  std::expected<void, std::string> cancel() override;
  std::expected<void, std::string> clear() override;
  std::expected<void, std::string> save_kept_note(const ConvergeJournal& journal) override;

 private:
  fs::Fs& fs_;
  RunRecord record_;
  fs::Path path_;
};

}  // namespace kestrin::ep2350
