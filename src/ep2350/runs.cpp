/*
 * Keeps converge runs as JSON records in one folder and works out which of them still count as
 * unfinished. A record is written through the `to_json` functions and read back through
 * `parse_run_record`. A later run lists in `supersedes` the runs it replaces; their records stay
 * on disk but are hidden while the later record exists. `FileJournal` holds one record in memory
 * and rewrites its file on each `save`; `clear` deletes that file along with the superseded ones,
 * while `cancel` deletes it alone.
 */
#include "src/ep2350/runs.h"

#include <fcntl.h>

#include <algorithm>
#include <set>

#include "platform/core/fs/durable.h"
#include "platform/core/strict_json.h"
#include "src/ep2350/app_data.h"
#include "src/ep2350/record.h"

namespace kestrin::ep2350 {

namespace {

// The length test rejects a bare ".json", while "a.json" passes with 6 characters. A leftover
// "a.tmp" from an interrupted save and the "kept" folder are skipped too.
bool is_record_name(std::string_view name) {
  return name.size() > 5 && name.ends_with(".json");
}

// Leaves `out` untouched on failure.
template <class T>
std::expected<void, std::string> take_into(const Json& v, T& out, std::string_view key) {
  auto x = read_field<T>(v, key);
  if (!x) return std::unexpected(x.error());
  out = std::move(*x);
  return {};
}

}  // namespace

Json to_json(const RunSource& source) {
  Json out = Json::object();
  if (const auto* c = std::get_if<ConfigSource>(&source)) {
    out["type"] = "config";
    out["configText"] = c->config_text;
    out["expectedConfigSha256"] = c->expected_config_sha256;
  } else if (const auto* b = std::get_if<BackupRunSource>(&source)) {
    out["type"] = "backup";
    out["backup_id"] = b->backup_id;
  } else {
    // `std::get` throws if the variant holds something else, so a new source type needs its own
    // branch above this one.
    const auto& f = std::get<FixtureSource>(source);
    out["type"] = "fixture";
    out["fixtureId"] = f.fixture_id;
    out["testStateId"] = f.test_state_id;
  }
  return out;
}

std::expected<RunSource, std::string> run_source_from_json(const Json& v) {
  if (!v.is_object()) return std::unexpected(json_read::invalid_type(v, "enum RunSource"));
  auto type = read_field<std::string>(v, "type");
  if (!type) return std::unexpected(type.error());
  if (*type == "config") {
    ConfigSource c;
    // Both fields are read before the loop starts, and the error reported is the first in list
    // order.
    for (auto r : {take_into(v, c.config_text, "configText"),
                   take_into(v, c.expected_config_sha256, "expectedConfigSha256")})
      if (!r) return std::unexpected(r.error());
    return c;
  }
  if (*type == "backup") {
    BackupRunSource b;
    // This key is spelled with an underscore, unlike its neighbours; `to_json` writes the same
    // spelling, and the two must change together or saved records stop loading.
    if (auto r = take_into(v, b.backup_id, "backup_id"); !r) return std::unexpected(r.error());
    return b;
  }
  if (*type == "fixture") {
    FixtureSource f;
    for (auto r :
         {take_into(v, f.fixture_id, "fixtureId"), take_into(v, f.test_state_id, "testStateId")})
      if (!r) return std::unexpected(r.error());
    return f;
  }
  return std::unexpected("unknown variant `" + *type +
                         "`, expected one of `config`, `backup`, `fixture`");
}

Json to_json(const RunRecord& r) {
  Json out = Json::object();
  out["journal"] = to_json(r.journal);
  out["source"] = to_json(r.source);
  out["policy"] = to_json(r.policy);
  out["thenBackupAsTestState"] = r.then_backup_as_test_state;
  out["supersedes"] = r.supersedes;
  return out;
}

// `journal`, `source` and `policy` are required; the other two keys may be absent. Unknown keys
// are ignored.
std::expected<RunRecord, std::string> run_record_from_json(const Json& v) {
  if (!v.is_object()) return std::unexpected(json_read::invalid_type(v, "struct RunRecord"));
  RunRecord r;
  // Null means the key is absent. A key present with a JSON null gives a real pointer, so the
  // field's own parser judges it.
  auto field = [&](std::string_view key) -> const Json* {
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
  };
  auto missing = [](std::string_view key) {
    return std::unexpected("missing field `" + std::string(key) + "`");
  };
  const Json* j = field("journal");
  if (!j) return missing("journal");
  auto journal = converge_journal_from_json(*j);
  if (!journal) return std::unexpected(journal.error());
  const Json* s = field("source");
  if (!s) return missing("source");
  auto source = run_source_from_json(*s);
  if (!source) return std::unexpected(source.error());
  const Json* p = field("policy");
  if (!p) return missing("policy");
  auto policy = policy_from_json(*p);
  if (!policy) return std::unexpected(policy.error());
  r.journal = std::move(*journal);
  r.source = std::move(*source);
  r.policy = *policy;
  // Without the key the member keeps its default, but a key that is present and does not read
  // properly fails the whole record.
  if (v.contains("thenBackupAsTestState"))
    if (auto x = take_into(v, r.then_backup_as_test_state, "thenBackupAsTestState"); !x)
      return std::unexpected(x.error());
  if (v.contains("supersedes"))
    if (auto x = take_into(v, r.supersedes, "supersedes"); !x) return std::unexpected(x.error());
  return r;
}

std::expected<RunRecord, std::string> parse_run_record(std::string_view text) {
  auto value = parse_strict_json(text);
  if (!value) return std::unexpected(value.error().text());
  return run_record_from_json(*value);
}

std::expected<fs::Path, std::string> runs_dir(const fs::Path& data_folder) {
  auto dir = app_dir(data_folder);
  if (!dir) return std::unexpected(dir.error());
  return *dir / kRunsFolder;
}

// A file that is already gone counts as removed, so a removal that failed halfway can be repeated.
fs::IoResult<void> remove_record(fs::Fs& fs, const fs::Path& path) {
  auto r = fs.unlink(path);
  if (!r && !r.error().not_found()) return r;
  return {};
}

// A folder that does not exist means no runs. One unreadable record fails the whole call instead
// of being left out, since a skipped record could let `ensure_no_unfinished_run` pass wrongly.
std::expected<std::vector<RunRecord>, std::string> read_all_runs(fs::Fs& fs,
                                                                 const fs::Path& folder) {
  auto names = fs.list_dir(folder);
  if (!names) {
    if (names.error().not_found()) return std::vector<RunRecord>{};
    return std::unexpected("Could not read the journals: " + names.error().text());
  }
  std::vector<RunRecord> out;
  for (const auto& name : *names) {
    if (!is_record_name(name)) continue;
    const fs::Path path = folder / name;
    // `O_NOFOLLOW` refuses a symbolic link in place of a record, and `O_NONBLOCK` keeps the open
    // from hanging on a named pipe.
    auto text = fs::read_file(fs, path, O_NOFOLLOW | O_NONBLOCK, kMaxRecordBytes);
    if (!text) return std::unexpected(text.error().text());
    auto record = parse_run_record(*text);
    if (!record)
      return std::unexpected("A journal is unreadable (" + path.string() + "): " + record.error());
    out.push_back(std::move(*record));
  }
  // Oldest first; runs started in the same second keep the order of the folder listing.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.journal.started_at_secs < b.journal.started_at_secs;
  });
  return out;
}

std::vector<RunRecord> visible_runs(std::vector<RunRecord> all) {
  std::set<std::string> hidden;
  // Ids are gathered from all records, hidden ones included, before any is erased. If C supersedes
  // B and B supersedes A, both A and B are hidden and only C is left.
  for (const auto& r : all) hidden.insert(r.supersedes.begin(), r.supersedes.end());
  std::erase_if(all, [&](const RunRecord& r) { return hidden.contains(r.journal.operation_id); });
  return all;
}

std::expected<std::vector<RunRecord>, std::string> unfinished_runs(fs::Fs& fs,
                                                                   const fs::Path& data_folder) {
  auto folder = runs_dir(data_folder);
  if (!folder) return std::unexpected(folder.error());
  auto all = read_all_runs(fs, *folder);
  if (!all) return std::unexpected(all.error());
  return visible_runs(std::move(*all));
}

// Only runs with this `pairing_id` block the mic, but a failure to read any record blocks it as
// well.
std::expected<void, std::string> ensure_no_unfinished_run(fs::Fs& fs, const fs::Path& data_folder,
                                                          std::string_view pairing_id) {
  auto runs = unfinished_runs(fs, data_folder);
  if (!runs) return std::unexpected(runs.error());
  for (const auto& r : *runs)
    if (r.journal.pairing_id == pairing_id)
      return std::unexpected(
          std::string("An earlier change to this mic did not finish. Resume or dismiss it first."));
  return {};
}

// Follows `supersedes` from record to record, breadth first. With `ids` = {B}, where B's record
// lists A, the result is {B, A}.
std::vector<std::string> superseded_closure(fs::Fs& fs, const fs::Path& folder,
                                            const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  std::vector<std::string> queue = ids;
  // Indexed because the queue grows inside the loop, which would invalidate iterators; `id` is a
  // copy for the same reason.
  for (std::size_t i = 0; i < queue.size(); ++i) {
    const std::string id = queue[i];
    // Only names that stay inside the folder; anything else is no record of ours.
    if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
        }))
      continue;
    // Stops repeated ids and circular references from looping forever.
    if (!seen.insert(id).second) continue;
    out.push_back(id);
    auto text =
        fs::read_file(fs, folder / (id + ".json"), O_NOFOLLOW | O_NONBLOCK, kMaxRecordBytes);
    // An id whose record is missing or unreadable stays in the result, so `clear` still deletes
    // its file; the chain just ends there.
    if (!text) continue;
    auto record = parse_run_record(*text);
    if (!record) continue;
    queue.insert(queue.end(), record->supersedes.begin(), record->supersedes.end());
  }
  return out;
}

// For "runs/ab-1.json" and id "ab-1" this gives "runs/kept/ab-1.json". `read_all_runs` does not
// descend into that folder, and neither `cancel` nor `clear` removes a note from it.
fs::Path kept_path(const fs::Path& record_path, std::string_view operation_id) {
  fs::Path folder = record_path.parent_path();
  if (folder.empty()) folder = ".";
  return folder / "kept" / (std::string(operation_id) + ".json");
}

std::expected<void, std::string> save_kept_note(fs::Fs& fs, const fs::Path& record_path,
                                                const ConvergeJournal& journal) {
  const fs::Path path = kept_path(record_path, journal.operation_id);
  auto fail = [](const fs::IoError& e) {
    return std::unexpected("Could not note the kept file: " + e.text());
  };
  if (auto r = fs::create_dirs(fs, path.parent_path()); !r) return fail(r.error());
  Json note = Json::object();
  note["operationId"] = journal.operation_id;
  note["pairingId"] = journal.pairing_id;
  note["names"] = journal.moved_aside;
  // The temporary file sits beside the final one, so the rename stays within one folder and
  // replaces the note in a single step.
  fs::Path tmp = path;
  tmp.replace_extension("tmp");
  if (auto r = ep2350::write_synced(fs, tmp, note.dump()); !r) return fail(r.error());
  if (auto r = fs.rename(tmp, path); !r) return fail(r.error());
  if (auto r = sync_parent_dir(fs, path); !r) return fail(r.error());
  return {};
}

std::expected<void, std::string> FileJournal::save(const ConvergeJournal& journal) {
  // The copy in memory changes first and stays changed even if writing fails below.
  record_.journal = journal;
  if (auto r = fs::create_dirs(fs_, path_.parent_path()); !r)
    return std::unexpected(r.error().text());
  fs::Path tmp = path_;
  tmp.replace_extension("tmp");
  auto fail = [](const fs::IoError& e) {
    return std::unexpected("Could not save the journal: " + e.text());
  };
  // The full text is written under the temporary name before the rename, so the record's own name
  // holds either the old version or the new one, not a partial one.
  if (auto r = ep2350::write_synced(fs_, tmp, to_json(record_).dump(2)); !r) return fail(r.error());
  if (auto r = fs_.rename(tmp, path_); !r) return fail(r.error());
  // The rename is a change to the folder, so the folder has to be synced before the save can count
  // as lasting.
  if (auto r = sync_parent_dir(fs_, path_); !r) return fail(r.error());
  return {};
}

// Superseded records are left in place, so they show up as unfinished again once this one is gone.
std::expected<void, std::string> FileJournal::cancel() {
  auto fail = [](const fs::IoError& e) {
    return std::unexpected("Could not clear the journal: " + e.text());
  };
  if (auto r = remove_record(fs_, path_); !r) return fail(r.error());
  if (auto r = sync_parent_dir(fs_, path_); !r) return fail(r.error());
  return {};
}

std::expected<void, std::string> FileJournal::clear() {
  auto fail = [](const fs::IoError& e) {
    return std::unexpected("Could not clear the journal: " + e.text());
  };
  const fs::Path folder = path_.parent_path();
  // The whole chain is collected before anything is deleted, because it is read from the very
  // files about to go.
  const auto ids = superseded_closure(fs_, folder, record_.supersedes);
  for (const auto& id : ids)
    if (id != record_.journal.operation_id)
      if (auto r = remove_record(fs_, folder / (id + ".json")); !r) return fail(r.error());
  // These deletions are synced before this record goes. While it exists it hides the runs it
  // lists; if it vanished first, a crash could bring them back as unfinished.
  if (!ids.empty())
    if (auto r = sync_parent_dir(fs_, path_); !r) return fail(r.error());
  if (auto r = remove_record(fs_, path_); !r) return fail(r.error());
  if (auto r = sync_parent_dir(fs_, path_); !r) return fail(r.error());
  return {};
}

std::expected<void, std::string> FileJournal::save_kept_note(const ConvergeJournal& journal) {
  return ep2350::save_kept_note(fs_, path_, journal);
}

}  // namespace kestrin::ep2350
