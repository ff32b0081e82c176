/*
 * Carries out recorded changes to a mic: writing its configuration, restoring a backup, setting a
 * test state, and resuming, putting back or dismissing a change that stopped halfway. The commands
 * that begin a change describe it in a StartRun and go through start_run_inner, which takes the
 * keys, refuses while other work is outstanding and has execute_run save a recovery point before
 * the volume is written. A journal record named after the operation id ties the later commands to
 * the run. An outcome without a value means the run paused, and the follow-up steps then wait.
 */
#include "src/ep2350/run_commands.h"

#include <fcntl.h>

#include <algorithm>
#include <memory>

#include "platform/core/fs/durable.h"
#include "src/ep2350/app_data.h"
#include "src/ep2350/paths.h"
#include "src/ep2350/record.h"
#include "src/ep2350/text.h"
#include "src/ep2350/transaction.h"
#include "src/ep2350/transaction_records.h"
#include "src/ep2350/trust.h"
#include "src/ep2350/volume_ops.h"
#include "src/ep2350/write_keys.h"

namespace kestrin::ep2350 {

namespace {

constexpr std::string_view kMicChanged =
    "The mic changed since you opened this, so nothing was written.";
constexpr std::string_view kNoFixtures = "Hardware test fixtures are not part of this build";
constexpr std::string_view kOtherMic =
    "A different mic is connected. Connect the one this change was for.";

// Passes an error on under another value type. Call it only on a result that failed, since reading
// the error of a successful one is undefined.
template <class T>
std::unexpected<std::string> fail_with(const std::expected<T, std::string>& r) {
  return std::unexpected(r.error());
}

// Lets an opened backup serve as the ContentSource that the run reads from. It owns the
// BackupSource, so the opened backup lives as long as the run's source does.
class BackupContent final : public ContentSource {
 public:
  explicit BackupContent(BackupSource source) : source_(std::move(source)) {}
  std::expected<std::string, std::string> load(std::string_view path,
                                               std::string_view sha256) override {
    return source_.load(path, sha256);
  }

 private:
  BackupSource source_;
};

// What the volume should hold, together with the place its bytes come from. The two are built as a
// pair, because the source has to supply the files the target names.
struct Loaded {
  TargetState target;
  std::unique_ptr<ContentSource> source;
};

// Turns the stored description of a change into a target. A configuration change keeps the files
// now on the volume and swaps the text; a backup run takes its files from the verified manifest.
// Resuming calls this again, so the same description has to be enough to rebuild the target.
std::expected<Loaded, std::string> load_target(Env& env, BackupStore& store,
                                               std::string_view pairing_id, const RunSource& source,
                                               VolumeOps& volume) {
  if (const auto* c = std::get_if<ConfigSource>(&source)) {
    auto inv = volume.inventory();
    if (!inv) return fail_with(inv);
    // The source starts empty: the target's files come from the mic's own inventory, and the new
    // text sits in the target itself.
    return Loaded{TargetState::from_inventory(*inv, c->config_text),
                  std::make_unique<MemorySource>()};
  }
  // The configuration case has returned by now, so what is left is a backup or a fixture. A
  // further kind of source would make this std::get throw.
  const std::string& id = std::holds_alternative<BackupRunSource>(source)
                              ? std::get<BackupRunSource>(source).backup_id
                              : std::get<FixtureSource>(source).test_state_id;
  auto manifest = store.load(pairing_id, id);
  if (!manifest) return fail_with(manifest);
  // The whole backup is verified before its first byte is used, so a damaged one is refused while
  // the mic is still untouched.
  if (auto r = store.verify(*manifest); !r) return fail_with(r);
  if (std::holds_alternative<FixtureSource>(source))
    return std::unexpected(std::string(kNoFixtures));
  // The backup's config.json travels as the target's configuration, written last.
  std::optional<std::string> config;
  auto bytes_source = BackupSource::open(store, *manifest, *env.fs);
  if (!bytes_source) return fail_with(bytes_source);
  // The name is matched without regard to case, and the first match ends the search. A backup
  // without the file leaves `config` empty.
  for (const auto& f : manifest->inventory.files)
    if (equals_ignoring_ascii_case(f.path, "config.json")) {
      auto bytes = bytes_source->load(f.path, f.sha256);
      if (!bytes) return fail_with(bytes);
      config = std::move(*bytes);
      break;
    }
  return Loaded{TargetState::from_inventory(manifest->inventory, std::move(config)),
                std::make_unique<BackupContent>(std::move(*bytes_source))};
}

// Rebuilds a configuration target from the recovery copy, or answers none for other sources. The
// expected hash is tested against the copy, not the live volume, so a configuration altered just
// before the copy was made is still noticed.
std::expected<std::optional<TargetState>, std::string> config_target_from_recovery(
    const Inventory& recovery, const RunSource& source) {
  const auto* c = std::get_if<ConfigSource>(&source);
  if (!c) return std::optional<TargetState>();
  if (auto r = check_expected_config(recovery.files, c->expected_config_sha256); !r)
    return fail_with(r);
  return std::optional<TargetState>(TargetState::from_inventory(recovery, c->config_text));
}

// The returned check owns copies of its strings but refers to `env`, which must therefore outlive
// it.
std::function<std::expected<void, std::string>()> identity_guard(Env& env, std::string path,
                                                                 std::string pairing_id,
                                                                 std::string generation_id) {
  return [&env, path = std::move(path), pairing_id = std::move(pairing_id),
          generation_id = std::move(generation_id)]() -> std::expected<void, std::string> {
    // The path is resolved afresh on each call, because another mic may have been mounted at the
    // same place since the run began.
    auto device = resolve_writable(*env.fs, *env.volumes, path);
    if (!device) return fail_with(device);
    // The pairing is compared before the generation, so a swapped mic is reported as such and not
    // as a reformatted disk.
    if (device->pairing_id != pairing_id)
      return std::unexpected(
          std::string("A different mic is connected now, so nothing was changed"));
    if (device->generation != generation_id)
      return std::unexpected(std::string(
          "The mic's disk was reformatted since this started, so there is nothing to resume"));
    return {};
  };
}

// Saves the finished volume as the new test state and answers its id. A paused run, or one that
// did not ask for this, gets none.
std::expected<std::optional<std::string>, std::string> finish_run(Env& env, BackupStore& store,
                                                                  const ResolvedDevice& device,
                                                                  VolumeOps& volume, bool finished,
                                                                  bool then_backup) {
  if (!then_backup || !finished) return std::optional<std::string>();
  // The new copy is taken before the older ones go, so a failed backup leaves the previous test
  // state in place. With X stored and Y just taken, the loop removes X and passes over Y. A
  // removal that fails is ignored and leaves an extra copy.
  auto taken = store.take(volume, device.pairing_id, device.generation, BackupKind::kTestState,
                          "test state T0");
  if (!taken) return fail_with(taken);
  auto all = store.list(device.pairing_id);
  if (!all) return fail_with(all);
  for (const auto& b : *all)
    if (b.kind == BackupKind::kTestState && b.id != taken->id)
      (void)store.remove(device.pairing_id, b.id);
  (void)env;
  return std::optional<std::string>(taken->id);
}

// The outcome has no value when the run paused; the two ids are filled in either way.
struct Executed {
  std::string operation_id;
  Outcome outcome;
  std::string recovery_point_id;
};

// The order matters: refuse a stale request, check the source, save the recovery point, and only
// then start a journal and write. A failure before the journal leaves the volume's files as they
// were.
std::expected<Executed, std::string> execute_run(
    Env& env, VolumeOps& volume, BackupStore& store, const ResolvedDevice& device,
    const StartRun& run, std::vector<std::string> supersedes, const fs::Path& runs_folder,
    std::function<std::expected<void, std::string>()> guard) {
  // The caller supplies both the digest and the sentence to show when it does not match.
  // set_test_state uses this to tie the run to the state its target was made from.
  if (run.expected_digest) {
    auto inv = volume.inventory();
    if (!inv) return fail_with(inv);
    if (digest(*inv) != run.expected_digest->first)
      return std::unexpected(run.expected_digest->second);
  }
  // Refuses a stale configuration request before the cost of a recovery copy. The test is repeated
  // on the copy, since the volume can change in between.
  if (const auto* c = std::get_if<ConfigSource>(&run.source)) {
    auto inv = volume.inventory();
    if (!inv) return fail_with(inv);
    if (auto r = check_expected_config(inv->files, c->expected_config_sha256); !r)
      return fail_with(r);
  }
  auto loaded = load_target(env, store, device.pairing_id, run.source, volume);
  if (!loaded) return fail_with(loaded);
  auto recovery = store.take(volume, device.pairing_id, device.generation,
                             BackupKind::kRecoveryPoint, run.reason);
  if (!recovery) return fail_with(recovery);
  // For a configuration change this replaces the target made from the earlier inventory. Target
  // and recovery point then describe the same moment, and files that appeared between the two
  // readings are not lost from the target.
  auto from_recovery = config_target_from_recovery(recovery->inventory, run.source);
  if (!from_recovery) return fail_with(from_recovery);
  if (*from_recovery) loaded->target = std::move(**from_recovery);

  ConvergeJournal journal;
  journal.operation_id = store.new_id("op");
  journal.kind = run.kind;
  journal.pairing_id = device.pairing_id;
  journal.usb_serial = device.usb.serial;
  journal.generation_id = device.generation;
  // Taken from the recovery point, so the recorded starting state is exactly the one that can be
  // put back.
  journal.source_digest = recovery->source_digest;
  journal.target_digest = digest(loaded->target.as_inventory());
  journal.recovery_point_id = recovery->id;
  journal.started_at_secs = env.clock->unix_seconds();
  RunRecord record{journal, run.source, run.policy, run.then_backup_as_test_state,
                   std::move(supersedes)};
  // The file name is the operation id plus ".json". restore_unfinished_run and dismiss_run build
  // the same name to find the record, so they must change together.
  FileJournal file(*env.fs, std::move(record), runs_folder / (journal.operation_id + ".json"));
  // The journal is copied into both the record and this context, so its operation id can still be
  // read after the moves.
  RunContext ctx{
      journal, recovery->source_digest, config_sha256_or_absent(recovery->inventory.files),
      std::move(guard), std::holds_alternative<ConfigSource>(run.source), run.pause_before_config,
      // A put-back is itself never put back.
      run.kind == "restore" ? std::nullopt : std::optional<Inventory>(recovery->inventory)};
  auto outcome = ep2350::run(volume, loaded->target, *loaded->source,
                             run.policy.may_write_factory_samples, file, std::move(ctx));
  if (!outcome) return fail_with(outcome);
  return Executed{journal.operation_id, std::move(*outcome), recovery->id};
}

// Continues from the stored record and takes no new recovery point: the volume may be half
// written, and a copy of it would not be the state to go back to.
std::expected<Outcome, std::string> execute_resume(
    Env& env, VolumeOps& volume, BackupStore& store, const RunRecord& record,
    const fs::Path& runs_folder, std::function<std::expected<void, std::string>()> guard) {
  const bool is_config = std::holds_alternative<ConfigSource>(record.source);
  bool config_only = is_config;
  std::optional<Loaded> loaded;
  std::optional<std::string> expected_config;
  if (record.journal.recovery_point_id) {
    auto recovery = store.load(record.journal.pairing_id, *record.journal.recovery_point_id);
    if (!recovery) return fail_with(recovery);
    expected_config = config_sha256_or_absent(recovery->inventory.files);
    if (is_config) {
      auto inv = volume.inventory();
      if (!inv) return fail_with(inv);
      // Apart from the configuration, the volume must still match the recovery copy. If the user
      // added a sample after the interruption, the resume stops here and the sample stays.
      if (!same_apart_from_config(*inv, recovery->inventory))
        return std::unexpected(std::string(
            "The mic changed since this write started, so I did not resume it. What is on the mic "
            "has been kept."));
      // The expected hash is checked against the recovery copy. Checked against the volume, a run
      // that had already replaced config.json would refuse its own resume.
      auto target = config_target_from_recovery(recovery->inventory, record.source);
      if (!target) return fail_with(target);
      loaded = Loaded{std::move(**target), std::make_unique<MemorySource>()};
    } else {
      config_only = false;
    }
  }
  // Reached by backup runs, and by a configuration run whose record names no recovery point. The
  // source is loaded and verified anew.
  if (!loaded) {
    auto built = load_target(env, store, record.journal.pairing_id, record.source, volume);
    if (!built) return fail_with(built);
    loaded = std::move(*built);
  }
  // Same record and same file name as the first attempt, so progress continues in one journal.
  FileJournal file(*env.fs, record, runs_folder / (record.journal.operation_id + ".json"));
  // No source digest is given, because a run that has begun may already have changed the volume.
  // The last flag is false, so a resumed run does not pause before the configuration.
  RunContext ctx{record.journal,   std::nullopt, expected_config,
                 std::move(guard), config_only,  false};
  return ep2350::run(volume, loaded->target, *loaded->source,
                     record.policy.may_write_factory_samples, file, std::move(ctx));
}

// Both keys are held for as long as this object lives. Callers keep it in a local until they
// return, which covers the run and the backup after it.
struct Keys {
  VolumeLock volume;
  VolumeLock pairing;
};

// The volume key comes first and the pairing key second, for new and resumed runs alike, so two
// runs do not hold one key each and wait for the other. If the second fails, the first is given
// back on return.
std::expected<Keys, std::string> take_keys(Env& env, const ResolvedDevice& device) {
  auto v = VolumeLock::acquire(env.keys, device.root);
  if (!v) return fail_with(v);
  auto p = VolumeLock::acquire(env.keys, "pairing:" + device.pairing_id);
  if (!p) return fail_with(p);
  return Keys{std::move(*v), std::move(*p)};
}

// Points into `runs`, which the caller must keep alive and unchanged while using the result. Null
// means the id is not listed.
const RunRecord* find_listed(const std::vector<RunRecord>& runs, std::string_view id) {
  for (const auto& r : runs)
    if (r.journal.operation_id == id) return &r;
  return nullptr;
}

// A missing, unreadable or malformed record all give none, which lets dismiss_run still delete a
// file it cannot understand.
std::optional<RunRecord> read_record(fs::Fs& fs, const fs::Path& path) {
  auto text = fs::read_file(fs, path, O_NOFOLLOW | O_NONBLOCK, kMaxRecordBytes);
  if (!text) return std::nullopt;
  auto record = parse_run_record(*text);
  if (!record) return std::nullopt;
  return std::move(*record);
}

}  // namespace

// The outcome has two shapes: the plain text "paused", or an object with the single key "finished"
// holding the details. A reader has to test which one it got.
Json to_json(const RunResult& r) {
  Json out = Json::object();
  out["operationId"] = r.operation_id;
  if (r.outcome) {
    Json finished = Json::object();
    finished["finalDigest"] = r.outcome->final_digest;
    Json exceptions = Json::array();
    for (const auto& e : r.outcome->exceptions) exceptions.push_back(to_json(e));
    finished["exceptions"] = std::move(exceptions);
    finished["movedAside"] = r.outcome->moved_aside;
    out["outcome"] = Json::object({{"finished", std::move(finished)}});
  } else {
    out["outcome"] = "paused";
  }
  out["recoveryPointId"] = r.recovery_point_id ? Json(*r.recovery_point_id) : Json(nullptr);
  out["testStateId"] = r.test_state_id ? Json(*r.test_state_id) : Json(nullptr);
  return out;
}

// Compares the hash the caller last saw with the one in these files. It works on a live inventory
// and on a recovery copy alike, and execute_run uses it on both.
std::expected<void, std::string> check_expected_config(const std::vector<InventoryFile>& files,
                                                       std::string_view expected) {
  if (config_sha256_or_absent(files) != expected) return std::unexpected(std::string(kMicChanged));
  return {};
}

// Leaves out config.json and the four numbered samples at the top of the volume, and keeps every
// folder.
Inventory test_state_inventory(const Inventory& recovery) {
  Inventory out;
  for (const auto& f : recovery.files) {
    if (equals_ignoring_ascii_case(f.path, "config.json")) continue;
    const std::string lower = ascii_lower(f.path);
    // The length test limits this to the top level and to one digit. "3.WAV" becomes "3.wav" and
    // is dropped, while "5.wav", "10.wav" (6 characters) and "kit/1.wav" (9) stay.
    if (lower.size() == 5 && lower[0] >= '1' && lower[0] <= '4' && lower.substr(1) == ".wav")
      continue;
    out.files.push_back(f);
  }
  out.dirs = recovery.dirs;
  return out;
}

// Compares sorted pairs of lower-case path and hash, so neither listing order nor letter case
// counts as a change. Folders are not compared, so an added empty folder goes unnoticed.
bool same_apart_from_config(const Inventory& a, const Inventory& b) {
  auto comparable = [](const Inventory& inv) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& f : inv.files) {
      const std::string lower = ascii_lower(f.path);
      if (lower == "config.json") continue;
      // This prefix is tested on the whole path, so "kssold1.tmp" is skipped but "kit/kssold1.tmp"
      // is compared. The two names below are tested on the last segment and are skipped in every
      // folder.
      if (lower.starts_with("kssold") && lower.ends_with(".tmp")) continue;
      const auto slash = lower.rfind('/');
      const std::string last = slash == std::string::npos ? lower : lower.substr(slash + 1);
      if (last == "ksstage.tmp" || last == "kscstage.tmp") continue;
      out.emplace_back(lower, f.sha256);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  return comparable(a) == comparable(b);
}

// Letters, digits and hyphens only. Without a slash or a dot, an id with ".json" added can only
// name an entry directly inside the runs folder.
bool valid_operation_id(std::string_view id) {
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// The common path of every new run. `supersedes` is none for an ordinary run; a list, even an
// empty one, says the caller is replacing unfinished runs and lifts the ban on them.
std::expected<RunResult, std::string> start_run_inner(
    Env& env, const fs::Path& data_folder, std::string_view path, const StartRun& run,
    std::optional<std::vector<std::string>> supersedes) {
  auto device = resolve_writable(*env.fs, *env.volumes, path);
  if (!device) return fail_with(device);
  // The keys are taken before the checks for unfinished work, so a run holding the same keys
  // cannot slip in between the check and this run's own record.
  auto keys = take_keys(env, *device);
  if (!keys) return fail_with(keys);
  if (!supersedes)
    if (auto r = ensure_no_unfinished_run(*env.fs, data_folder, device->pairing_id); !r)
      return fail_with(r);
  auto transactions = transaction_root(data_folder);
  if (!transactions) return fail_with(transactions);
  // This check applies to put-backs too: a list of superseded runs does not cover journals in the
  // transaction folder.
  if (auto r = ensure_no_outstanding_journal(*env.fs, *transactions, device->root,
                                             DeviceKey{device->pairing_id, device->generation});
      !r)
    return fail_with(r);
  auto store_folder = backup_store(data_folder);
  if (!store_folder) return fail_with(store_folder);
  BackupStore store(*env.fs, *store_folder, *env.clock);
  RealVolume volume(fs::Path(device->root), *env.fs, *env.volumes);
  auto guard = identity_guard(env, std::string(path), device->pairing_id, device->generation);
  auto runs_folder = runs_dir(data_folder);
  if (!runs_folder) return fail_with(runs_folder);
  auto executed =
      execute_run(env, volume, store, *device, run, supersedes.value_or(std::vector<std::string>{}),
                  *runs_folder, std::move(guard));
  if (!executed) return fail_with(executed);
  // Runs under the same keys, so the test state is copied before another holder of those keys can
  // alter the volume.
  auto test_state = finish_run(env, store, *device, volume, executed->outcome.has_value(),
                               run.then_backup_as_test_state);
  if (!test_state) return fail_with(test_state);
  (void)store.prune(device->pairing_id, executed->recovery_point_id);
  return RunResult{executed->operation_id, std::move(executed->outcome),
                   executed->recovery_point_id, std::move(*test_state)};
}

// The expected hash is the one the caller saw when it read the configuration. If the mic's has
// changed since, the run is refused and the newer text is not overwritten.
std::expected<RunResult, std::string> write_config(Env& env, const fs::Path& data_folder,
                                                   std::string_view path,
                                                   std::string_view config_text,
                                                   std::string_view expected_config_sha256) {
  StartRun run{ConfigSource{std::string(config_text), std::string(expected_config_sha256)},
               "write",
               "before writing presets",
               std::nullopt,
               Policy{false},
               false,
               false};
  return start_run_inner(env, data_folder, path, run, std::nullopt);
}

// The kind "restore" has effects elsewhere: execute_run passes no inventory to put back, and
// restore_unfinished_run refuses such a run. The id is looked up under the connected mic's
// pairing, so another mic's backup is not found.
std::expected<RunResult, std::string> restore_backup(Env& env, const fs::Path& data_folder,
                                                     std::string_view path,
                                                     std::string_view backup_id) {
  StartRun run{BackupRunSource{std::string(backup_id)},
               "restore",
               "before restoring " + std::string(backup_id),
               std::nullopt,
               Policy{true},
               false,
               false};
  return start_run_inner(env, data_folder, path, run, std::nullopt);
}

// Builds the wanted state as a backup folder on the computer and then runs it like a restore. The
// mic is first copied, the copy is filtered by test_state_inventory, and the files that remain are
// written out with a manifest of their own.
std::expected<RunResult, std::string> set_test_state(Env& env, const fs::Path& data_folder,
                                                     std::string_view path) {
  auto device = resolve_writable(*env.fs, *env.volumes, path);
  if (!device) return fail_with(device);
  auto store_folder = backup_store(data_folder);
  if (!store_folder) return fail_with(store_folder);
  BackupStore store(*env.fs, *store_folder, *env.clock);
  RealVolume volume(fs::Path(device->root), *env.fs, *env.volumes);
  // Starts as an empty error only so that it can be assigned inside the block and read after it.
  std::expected<BackupManifest, std::string> recovery = std::unexpected(std::string());
  {
    // The block gives the volume key back before start_run_inner asks for the same one. The digest
    // passed with the run covers the gap in which nobody holds it.
    auto lock = VolumeLock::acquire(env.keys, device->root);
    if (!lock) return fail_with(lock);
    recovery = store.take(volume, device->pairing_id, device->generation,
                          BackupKind::kRecoveryPoint, "before setting the test state");
  }
  if (!recovery) return fail_with(recovery);
  const Inventory target = test_state_inventory(recovery->inventory);
  auto source = BackupSource::open(store, *recovery, *env.fs);
  if (!source) return fail_with(source);
  BackupManifest manifest;
  manifest.id = store.new_id("tgt");
  auto pairing = store.pairing_dir(device->pairing_id);
  if (!pairing) return fail_with(pairing);
  const fs::Path dir = *pairing / manifest.id;
  // Not stored as a test state, so the clean-up in finish_run, which removes older test states,
  // leaves it alone.
  manifest.kind = BackupKind::kRecoveryPoint;
  manifest.pairing_id = device->pairing_id;
  manifest.generation_id = device->generation;
  manifest.created_at_secs = env.clock->unix_seconds();
  manifest.reason = "target for setting the test state";
  // Passed through TargetState so that this digest is computed over the same form of inventory
  // that execute_run uses for its target digest.
  manifest.inventory = TargetState::from_inventory(target, std::nullopt).as_inventory();
  manifest.source_digest = digest(manifest.inventory);
  // File contents come first, the manifest after them and the verification last, so a folder that
  // has a manifest already has its data.
  auto build = [&]() -> std::expected<void, std::string> {
    for (const auto& f : manifest.inventory.files) {
      auto bytes = source->load(f.path, f.sha256);
      if (!bytes) return fail_with(bytes);
      // The names come from a mic's disk, so each is checked before it becomes a path on the
      // computer.
      auto to = resolve_within_root(dir / "data", f.path);
      if (!to) return fail_with(to);
      if (auto r = fs::create_dirs(*env.fs, to->parent_path()); !r)
        return std::unexpected(r.error().text());
      // Flushed, so a target that verified is still whole after a power cut.
      if (auto r = ep2350::write_synced(*env.fs, *to, *bytes); !r)
        return std::unexpected(r.error().text());
      // Flushing the file alone does not secure its name; the folder entry has to reach the disk
      // as well.
      if (auto r = sync_parent_dir(*env.fs, *to); !r) return std::unexpected(r.error().text());
    }
    // Needed when no file is left to copy, as the loop then creates no folder for the manifest.
    if (auto r = fs::create_dirs(*env.fs, dir); !r) return std::unexpected(r.error().text());
    if (auto r = store.write_manifest(dir, manifest); !r) return r;
    return store.verify(manifest);
  };
  // A target that is incomplete or fails its verification is removed, and the first error is the
  // one answered.
  if (auto r = build(); !r) {
    (void)fs::remove_tree(*env.fs, dir);
    return fail_with(r);
  }
  // The digest is that of the copy the target was made from. If a file changes on the mic while
  // the target is being built, the run stops with this message and nothing is overwritten.
  StartRun run{BackupRunSource{manifest.id},
               "set-test-state",
               "before setting the test state",
               std::make_pair(recovery->source_digest,
                              std::string("The mic changed while the test state was being "
                                          "prepared. Try again.")),
               Policy{false},
               false,
               true};
  return start_run_inner(env, data_folder, path, run, std::nullopt);
}

// Looks the change up among the unfinished ones, checks that the same mic with the same formatting
// is connected, and continues it under the original operation id. The answer names the first
// attempt's recovery point.
std::expected<RunResult, std::string> resume_run(Env& env, const fs::Path& data_folder,
                                                 std::string_view path,
                                                 std::string_view operation_id) {
  auto runs = unfinished_runs(*env.fs, data_folder);
  if (!runs) return fail_with(runs);
  const RunRecord* record = find_listed(*runs, operation_id);
  if (!record) return std::unexpected(std::string("That change is not waiting to be resumed"));
  auto device = resolve_writable(*env.fs, *env.volumes, path);
  if (!device) return fail_with(device);
  if (device->pairing_id != record->journal.pairing_id)
    return std::unexpected(std::string(kOtherMic));
  // After a reformat the journal describes a disk that no longer exists, so its steps have nothing
  // to apply to.
  if (device->generation != record->journal.generation_id)
    return std::unexpected(std::string(
        "Interrupted on the disk before it was reformatted; nothing to resume. Dismiss it, then "
        "restore a backup as a new change."));
  auto keys = take_keys(env, *device);
  if (!keys) return fail_with(keys);
  auto store_folder = backup_store(data_folder);
  if (!store_folder) return fail_with(store_folder);
  BackupStore store(*env.fs, *store_folder, *env.clock);
  RealVolume volume(fs::Path(device->root), *env.fs, *env.volumes);
  auto guard = identity_guard(env, std::string(path), device->pairing_id, device->generation);
  auto runs_folder = runs_dir(data_folder);
  if (!runs_folder) return fail_with(runs_folder);
  auto outcome = execute_resume(env, volume, store, *record, *runs_folder, std::move(guard));
  if (!outcome) return fail_with(outcome);
  // Whether a test state is wanted comes from the record, so a set-test-state run that was
  // interrupted still ends with its backup.
  auto test_state = finish_run(env, store, *device, volume, outcome->has_value(),
                               record->then_backup_as_test_state);
  if (!test_state) return fail_with(test_state);
  return RunResult{std::string(operation_id), std::move(*outcome),
                   record->journal.recovery_point_id, std::move(*test_state)};
}

// Undoes an interrupted change by restoring the recovery point it took, as a new run with its own
// id and recovery point. The old records go only once that run has finished.
std::expected<RunResult, std::string> restore_unfinished_run(Env& env, const fs::Path& data_folder,
                                                             std::string_view path,
                                                             std::string_view operation_id) {
  auto runs = unfinished_runs(*env.fs, data_folder);
  if (!runs) return fail_with(runs);
  const RunRecord* record = find_listed(*runs, operation_id);
  if (!record) return std::unexpected(std::string("That change is not waiting to be put back"));
  // A restore that was interrupted is carried on or dismissed; undoing it would start a chain of
  // put-backs.
  if (record->journal.kind == "restore")
    return std::unexpected(
        std::string("A put-back cannot itself be put back. Resume or dismiss it."));
  if (!record->journal.recovery_point_id)
    return std::unexpected(std::string("That change has no saved copy to put back"));
  auto device = resolve_writable(*env.fs, *env.volumes, path);
  if (!device) return fail_with(device);
  if (device->pairing_id != record->journal.pairing_id)
    return std::unexpected(std::string(kOtherMic));
  if (device->generation != record->journal.generation_id)
    return std::unexpected(std::string(
        "The mic's disk was reformatted since this started, so its saved copy does not match it. "
        "Dismiss this instead."));
  // Covers every unfinished run of this mic, the named one included, since restoring the whole
  // volume leaves none of them anything to resume. The list is also stored in the new run's
  // record.
  std::vector<std::string> superseded;
  for (const auto& r : *runs)
    if (r.journal.pairing_id == device->pairing_id) superseded.push_back(r.journal.operation_id);
  const std::string recovery = *record->journal.recovery_point_id;
  StartRun run{BackupRunSource{recovery},
               "restore",
               "before putting back " + recovery,
               std::nullopt,
               Policy{true},
               false,
               false};
  auto reply = start_run_inner(env, data_folder, path, run, superseded);
  if (!reply) return reply;
  // A paused put-back has not replaced the old changes yet, so their records stay.
  if (!reply->outcome) return reply;
  for (const auto& id : superseded) {
    auto folder = runs_dir(data_folder);
    if (!folder) return fail_with(folder);
    // By now the mic is already restored, so the message says so and reports only the leftover
    // record.
    if (auto r = remove_record(*env.fs, *folder / (id + ".json")); !r)
      return std::unexpected("The mic was put back, but the old journal stayed: " +
                             r.error().text());
  }
  return reply;
}

// Forgets an unfinished change without touching the mic. The recovery points are pinned first,
// then the hidden records go, and the named record goes last.
std::expected<void, std::string> dismiss_run(Env& env, const fs::Path& data_folder,
                                             std::string_view operation_id) {
  // The id becomes a file name in the next steps, so it is checked before any path is built from
  // it.
  if (!valid_operation_id(operation_id))
    return std::unexpected(std::string("Not a valid operation id"));
  auto folder = runs_dir(data_folder);
  if (!folder) return fail_with(folder);
  fs::Fs& fs = *env.fs;
  const fs::Path own = *folder / (std::string(operation_id) + ".json");
  const auto record = read_record(fs, own);
  // A recovery point that cannot be pinned, for instance because it is gone, does not block the
  // dismissal. Only failing to find the backup folder does.
  auto pin = [&](const RunRecord& r) -> std::expected<void, std::string> {
    if (!r.journal.recovery_point_id) return {};
    auto store_folder = backup_store(data_folder);
    if (!store_folder) return fail_with(store_folder);
    BackupStore store(fs, *store_folder, *env.clock);
    (void)store.set_pinned(r.journal.pairing_id, *r.journal.recovery_point_id);
    return {};
  };
  std::vector<std::string> superseded;
  if (record) {
    if (auto r = pin(*record); !r) return r;
    // Every run this one hides, also through runs it superseded in turn.
    superseded = superseded_closure(fs, *folder, record->supersedes);
    // The run's own id can come back through a chain that refers to it. Left in, its record would
    // be deleted along with the others instead of last.
    std::erase(superseded, std::string(operation_id));
  }
  // All pinning is done before the first deletion, because the record is what tells which recovery
  // point belongs to the run.
  for (const auto& id : superseded)
    if (auto other = read_record(fs, *folder / (id + ".json")))
      if (auto r = pin(*other); !r) return r;
  auto fail = [](const fs::IoError& e) {
    return std::unexpected("Could not dismiss it: " + e.text());
  };
  // The hidden records go first because the named one holds the list of them. If the work stops
  // partway, that record is still there and dismissing it again finishes the job.
  if (!superseded.empty()) {
    for (const auto& id : superseded)
      if (auto r = remove_record(fs, *folder / (id + ".json")); !r) return fail(r.error());
    // Flushed before the named record goes. Otherwise a power cut could bring the hidden runs back
    // with nothing left to hide them. All the records share one folder, so syncing the parent of
    // `own` covers them.
    if (auto r = sync_parent_dir(fs, own); !r && !r.error().not_found()) return fail(r.error());
  }
  if (auto r = remove_record(fs, own); !r) return fail(r.error());
  if (auto r = sync_parent_dir(fs, own); !r && !r.error().not_found()) return fail(r.error());
  return {};
}

}  // namespace kestrin::ep2350
