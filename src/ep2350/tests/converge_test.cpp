/*
 * Tests run(), which brings a mic's folder to a target set of files and folders plus an optional
 * config, and the helpers used around it. Engine tests set up a folder, build a TargetState and
 * call run() with a volume that records flushed writes and a store that records journals. The
 * result has two layers: an error string when the run fails, and within a success an optional that
 * is empty when the run paused. Saved journals also act as a clock, because a hook on them can
 * edit the folder between steps. The other tests call the space, comparison, lookup and JSON
 * functions directly.
 */
#include "src/ep2350/converge.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/core/strict_json.h"
#include "src/ep2350/tests/support.h"
#include "src/ep2350/tests/transaction_sweep.h"

namespace kestrin::ep2350 {
namespace {

namespace sfs = std::filesystem;
using testing::Files;
using testing::mic_files;
using testing::Mics;
using testing::slurp;
using testing::spit;

// Keeps every journal the engine saves; `on_save` lets a test change the mic at a chosen step.
struct RecordingStore final : JournalStore {
  std::vector<ConvergeJournal> saves;
  std::vector<std::vector<std::string>> notes;
  int cancels = 0;
  int clears = 0;
  std::function<void(const ConvergeJournal&)> on_save;

  // The journal is copied before the hook runs, so the step is on record whatever the hook does.
  // The hook returns before the engine gets its answer, so its edit to the mic is in place when
  // the next step begins.
  std::expected<void, std::string> save(const ConvergeJournal& j) override {
    saves.push_back(j);
    if (on_save) on_save(j);
    return {};
  }
  std::expected<void, std::string> cancel() override {
    ++cancels;
    return {};
  }
  std::expected<void, std::string> clear() override {
    ++clears;
    return {};
  }
  // Keeps just the list of kept names, one entry per call, so a test can see the list grow as a
  // config is set aside and empty again once the name is given up.
  std::expected<void, std::string> save_kept_note(const ConvergeJournal& j) override {
    notes.push_back(j.moved_aside);
    return {};
  }
  std::vector<Step> steps() const {
    std::vector<Step> out;
    for (const auto& j : saves) out.push_back(j.step);
    return out;
  }
};

// The mic's folder through the real volume operations, with its size set by the test.
struct SizedVolume final : VolumeOps {
  RealVolume real;
  // One MiB, far above the few bytes the fixture holds, so space decides the outcome only where a
  // test lowers this.
  std::uint64_t total = 1 << 20;
  std::uint64_t cluster = 4096;
  // Paths passed to write_flushed, in call order. Renames are not entered, so an empty list means
  // no bytes were staged even if the config was moved away and back.
  std::vector<std::string> written;

  SizedVolume(const sfs::path& root, Mics& m) : real(root, *m.fs, *m.system) {}
  OpResult<Inventory> inventory() override { return real.inventory(); }
  OpResult<std::string> read(std::string_view p) override { return real.read(p); }
  OpResult<void> write_flushed(std::string_view p, std::string_view b) override {
    // Noted before the attempt, so a write that fails is listed too.
    written.emplace_back(p);
    return real.write_flushed(p, b);
  }
  OpResult<void> rename(std::string_view a, std::string_view b) override {
    return real.rename(a, b);
  }
  std::expected<void, RenameError> rename_noreplace(std::string_view a,
                                                    std::string_view b) override {
    return real.rename_noreplace(a, b);
  }
  OpResult<void> remove_file(std::string_view p) override { return real.remove_file(p); }
  OpResult<void> create_dir(std::string_view p) override { return real.create_dir(p); }
  OpResult<void> remove_dir(std::string_view p) override { return real.remove_dir(p); }
  bool exists(std::string_view p) override { return real.exists(p); }
  // Free space is reported as the whole size whatever the folder holds, which leaves a test one
  // number to vary.
  OpResult<std::uint64_t> free_bytes() override { return total; }
  OpResult<std::uint64_t> total_bytes() override { return total; }
  std::uint64_t cluster_bytes() override { return cluster; }
};

// Builds an entry from its content, keeping the hash and size but not the bytes. A target file
// that must be written therefore also needs its content put in the source under the same path.
TargetFile file(std::string path, std::string_view bytes) {
  return {std::move(path), sha256_hex(bytes), bytes.size()};
}

// Members are built in declaration order: `m` makes the folder, then `volume` takes both, so
// `volume` must stay below them. gtest builds a new fixture for each test, so journals and folder
// edits don't carry over.
struct EngineTest : ::testing::Test {
  Mics m;
  sfs::path mic = m.folder("MIC", {{"config.json", "{\"v\":1}"},
                                   {"1_.wav", "factory"},
                                   {"samples/kick.wav", "kick"},
                                   {"old.wav", "old"}});
  SizedVolume volume{mic, m};
  RecordingStore store;
  MemorySource source;

  // The expected hash describes the config the caller believes is on the mic: a SHA-256, or the
  // word "absent" when there is no config.json. The operation and pairing ids are fixed, as the
  // engine tests compare neither.
  RunContext context(std::optional<std::string> expected_config = std::nullopt) {
    RunContext c;
    c.journal.operation_id = "op-1-0";
    c.journal.pairing_id = "usb-1";
    c.expected_config_sha256 = std::move(expected_config);
    return c;
  }
  // Takes the folder as it stands now for the target, changing only the config. Files already
  // there then match and need no content in the source. Call it before adding leftovers that
  // should not become part of the target.
  TargetState current(std::optional<std::string> config) {
    return TargetState::from_inventory(*inventory_dir(*m.fs, mic), std::move(config));
  }
};

// The config set aside already is the target's: it goes back by a rename, so a full mic never
// needs room for a second copy.
TEST_F(EngineTest, AnIdenticalTargetPutsTheSetAsideConfigBackAndWritesNothing) {
  const Files before = mic_files(mic);
  auto target = current("{\"v\":1}");
  auto out = run(volume, target, source, false, store, context(sha256_hex("{\"v\":1}")));
  ASSERT_TRUE(out) << out.error();
  ASSERT_TRUE(out->has_value());
  EXPECT_TRUE(volume.written.empty());
  EXPECT_EQ(mic_files(mic), before);
  EXPECT_EQ((*out)->final_digest, digest(target.as_inventory()));
  EXPECT_EQ(store.steps(),
            (std::vector<Step>{Step::kPlanned, Step::kQuarantining, Step::kQuarantined,
                               Step::kCleared, Step::kPlaced, Step::kConfigWritten, Step::kDone}));
  EXPECT_EQ(store.clears, 1);
}

// A put-back of a write stopped after it set the config aside: the mic holds no config.json, and
// its old config sits in kssold.tmp. That copy is the target's config, so it goes back by a
// rename; no second copy is staged (a full mic has no room for one) and nothing is left kept.
TEST_F(EngineTest, APutBackRenamesTheSetAsideConfigBackInsteadOfStagingACopy) {
  const Files before = mic_files(mic);
  auto target = current("{\"v\":1}");
  sfs::rename(mic / "config.json", mic / "kssold.tmp");
  spit(mic / "kscstage.tmp", "{\"v\":");  // the new config, cut off
  auto out = run(volume, target, source, false, store, context("absent"));
  ASSERT_TRUE(out) << out.error();
  ASSERT_TRUE(out->has_value());
  EXPECT_TRUE(volume.written.empty());
  EXPECT_EQ(mic_files(mic), before);
  EXPECT_TRUE((*out)->moved_aside.empty());
  // It was noted while it stood aside, and the note let go of it once it was the config again.
  EXPECT_EQ(store.notes,
            (std::vector<std::vector<std::string>>{{"kssold1.tmp"}, std::vector<std::string>{}}));
  EXPECT_TRUE(store.saves.back().moved_aside.empty());
}

// Planning counts the config set aside beside the new one, and kept copies beside the target; a
// set-aside copy that already holds the target's config is that config, counted once.
TEST(ConvergeSpace, TheSetAsideConfigAndKeptCopiesAreCountedBesideTheTarget) {
  auto inv = [](std::vector<InventoryFile> files, std::vector<std::string> dirs = {}) {
    return Inventory{std::move(files), std::move(dirs)};
  };
  const InventoryFile sample{"a.wav", sha256_hex("a"), 5000};  // 2 clusters of 4096
  const InventoryFile old_config{"config.json", sha256_hex("old"), 5000};
  const InventoryFile new_config{"config.json", sha256_hex("new"), 100};
  const std::uint64_t c = 4096;
  struct Case {
    const char* what;
    Inventory target;
    Inventory volume;
    std::vector<std::string> kept_by_run;
    std::uint64_t need;
  };
  const Case cases[] = {
      {"a new config beside the old",
       inv({sample, new_config}),
       inv({sample, old_config}),
       {},
       (2 + 1 + 2 + 1) * c},
      {"the same config goes back by a rename",
       inv({sample, old_config}),
       inv({sample, old_config}),
       {},
       (2 + 2 + 1) * c},
      {"a copy kept by an earlier run stays",
       inv({sample, new_config}),
       inv({sample, {"kssold3.tmp", sha256_hex("k"), 10}}),
       {},
       (2 + 1 + 1 + 1) * c},
      {"this run's own kept copy is the config",
       inv({sample, old_config}),
       inv({sample, {"kssold1.tmp", old_config.sha256, 5000}, new_config}),
       {"kssold1.tmp"},
       (2 + 2 + 1 + 1) * c},
      {"another run's copy is not",
       inv({sample, old_config}),
       inv({sample, {"kssold1.tmp", old_config.sha256, 5000}}),
       {},
       (2 + 2 + 2 + 1) * c},
  };
  for (const auto& k : cases)
    EXPECT_EQ(space_needed(k.target, k.volume, c, k.kept_by_run), k.need) << k.what;
}

TEST_F(EngineTest, PlanningNeedsEveryRoundedFileTheConfigAndAClusterPerFolderAndOneMore) {
  // One byte, no bytes, a 5,000-byte config and two folders: 4,096 + 0 + 8,192 + 3 × 4,096.
  sfs::path empty_mic = m.folder("EMPTY");
  SizedVolume v(empty_mic, m);
  TargetState target{
      {file("a.wav", "x"), file("b.wav", "")}, {"one", "two"}, std::string(5000, 'c')};
  // One byte separates the two cases, which pins the limit as "at least". The refused case comes
  // first and changes nothing, so the second still starts from an empty folder. The store and
  // source are new each time so that the saves of one case can't be mistaken for the other's.
  for (auto [total, fits] : {std::pair{24'575ull, false}, std::pair{24'576ull, true}}) {
    v.total = total;
    RecordingStore s;
    MemorySource content;
    content.put("a.wav", "x");
    content.put("b.wav", "");
    auto out = run(v, target, content, false, s, context());
    if (fits) {
      EXPECT_TRUE(out) << out.error();
    } else {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error(),
                "The target needs 24576 bytes of the mic's 24575, so it cannot fit. Nothing was "
                "changed.");
      EXPECT_TRUE(s.saves.empty()) << "a refused plan leaves no record";
    }
  }
}

TEST_F(EngineTest, WithEveryKeptNameTakenNothingChanges) {
  spit(mic / "kssold.tmp", "leftover");
  // The leftover in kssold.tmp has to move to a numbered name before the current config can be set
  // aside there. With 1 to 99 all taken there is nowhere to put it, so the run stops before noting
  // or moving anything.
  for (int n = 1; n <= 99; ++n) spit(mic / ("kssold" + std::to_string(n) + ".tmp"), "k");
  const Files before = mic_files(mic);
  auto out = run(volume, current(std::nullopt), source, false, store, context());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Too many old quarantine files on the mic; remove some by hand");
  EXPECT_EQ(mic_files(mic), before);
  EXPECT_TRUE(store.notes.empty());
}

TEST_F(EngineTest, AConfigAppearingMidRunIsNeverReplaced) {
  store.on_save = [&](const ConvergeJournal& j) {
    // Fires once the other files are placed and before the new config goes in, when config.json is
    // free because the old one stands aside as kssold.tmp. A plain overwriting rename at this
    // point would destroy the newcomer.
    if (j.step == Step::kPlaced) spit(mic / "config.json", "{\"someone\":\"else\"}");
  };
  auto out =
      run(volume, current("{\"v\":2}"), source, false, store, context(sha256_hex("{\"v\":1}")));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(),
            "A config appeared on the mic while this was being written, so I did not replace it. "
            "Both files are still on the mic.");
  EXPECT_EQ(slurp(mic / "config.json"), "{\"someone\":\"else\"}");
  EXPECT_EQ(slurp(mic / "kssold.tmp"), "{\"v\":1}");
  // The last record stays at the step before the config and is not cleared, so the stopped run can
  // still be found and followed up.
  EXPECT_EQ(store.saves.back().step, Step::kPlaced);
  EXPECT_EQ(store.clears, 0);
}

TEST_F(EngineTest, AnEditedConfigIsKeptUnderANumberedNameAndNamedInTheFailure) {
  // Taken before the leftovers are written, so neither of them is part of the target.
  const auto target = current("{\"v\":2}");
  spit(mic / "kssold1.tmp", "taken");
  spit(mic / "kssold.tmp", "left by an earlier run");
  // The mic is then edited while the run is going on, and the run fails at the end.
  store.on_save = [&](const ConvergeJournal& j) {
    // By now kssold.tmp holds the config this run set aside. Changing its bytes means it no longer
    // matches the expected hash, so it has to be kept and not deleted. Name 1 is taken and 2 went
    // to the earlier leftover, so it becomes kssold3.tmp.
    if (j.step == Step::kCleared) spit(mic / "kssold.tmp", "edited meanwhile");
    // The final comparison reads the mic after this step is saved, so the stray file makes the run
    // fail late, when both kept names must appear in the message.
    if (j.step == Step::kDone) spit(mic / "stray.wav", "x");
  };
  auto out = run(volume, target, source, false, store, context(sha256_hex("{\"v\":1}")));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(),
            "The mic does not match the target afterwards: stray.wav should not be there. The "
            "journal is kept so this can be retried. I found an edited copy of your config left on "
            "the mic and set it aside as kssold2.tmp and kssold3.tmp. Keep them if you want those "
            "edits, or delete them.");
  EXPECT_EQ(slurp(mic / "kssold2.tmp"), "left by an earlier run");
  EXPECT_EQ(slurp(mic / "kssold3.tmp"), "edited meanwhile");
  // Each note carries the full list so far, not just the newest name, so the latest note alone is
  // enough to find every kept copy.
  EXPECT_EQ(store.notes, (std::vector<std::vector<std::string>>{{"kssold2.tmp"},
                                                                {"kssold2.tmp", "kssold3.tmp"}}));
}

TEST_F(EngineTest, ANoteThatCannotBeSavedTakesTheNameBackAndMovesNothing) {
  // Passes everything to a RecordingStore except the kept note, which fails. This singles out the
  // order of work: the name is noted first and the file moved after, so a failed note leaves the
  // file where it was.
  struct NoNotes final : JournalStore {
    RecordingStore inner;
    std::expected<void, std::string> save(const ConvergeJournal& j) override {
      return inner.save(j);
    }
    std::expected<void, std::string> cancel() override { return inner.cancel(); }
    std::expected<void, std::string> clear() override { return inner.clear(); }
    std::expected<void, std::string> save_kept_note(const ConvergeJournal&) override {
      return std::unexpected(std::string("Could not note the kept file: disk full"));
    }
  } no_notes;
  const auto target = current("{\"v\":2}");
  spit(mic / "kssold.tmp", "left by an earlier run");
  auto out = run(volume, target, source, false, no_notes, context());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(),
            "I couldn't save a note of where your edited config would be kept, so nothing was "
            "changed. Could not note the kept file: disk full");
  EXPECT_EQ(slurp(mic / "kssold.tmp"), "left by an earlier run");
  EXPECT_FALSE(sfs::exists(mic / "kssold1.tmp"));
  // The name was chosen before the note failed, so it has to come out of the journal again;
  // otherwise the record would point to a kssold1.tmp that does not exist.
  EXPECT_TRUE(no_notes.inner.saves.back().moved_aside.empty());
}

TEST_F(EngineTest, ClearingAndPlacingConvergeWithoutTouchingScriptsOrFactorySamples) {
  spit(mic / "tools/x.py", "print()");
  // The target leaves out samples/kick.wav and old.wav, so both are cleared. It also asks for a
  // different 1_.wav, whose content is deliberately not put in the source: the factory sample is
  // reported as an exception, not written.
  TargetState target{
      {file("samples/snare.wav", "snare"), file("1_.wav", "other factory"), file("top.wav", "top")},
      {"samples"},
      std::string("{\"v\":3}")};
  source.put("samples/snare.wav", "snare");
  source.put("top.wav", "top");
  auto out = run(volume, target, source, false, store, context(sha256_hex("{\"v\":1}")));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(mic_files(mic), (Files{{"1_.wav", "factory"},
                                   {"config.json", "{\"v\":3}"},
                                   {"samples/snare.wav", "snare"},
                                   {"tools/x.py", "print()"},
                                   {"top.wav", "top"}}));
  EXPECT_EQ((*out)->exceptions, (std::vector<Exception>{{"1_.wav", "changed", "factory-sample"},
                                                        {"tools/x.py", "extra", "script"}}));
  // A file is staged in its own destination folder and then renamed, so samples/ and the root each
  // get a ksstage.tmp. The config is staged last under its own name, after the samples are in
  // place.
  EXPECT_EQ(volume.written,
            (std::vector<std::string>{"samples/ksstage.tmp", "ksstage.tmp", "kscstage.tmp"}));
}

TEST_F(EngineTest, AResumedRunGoesOnFromItsJournalAndAPausedOneWritesTheConfig) {
  auto target = current("{\"v\":2}");
  auto paused_ctx = context(sha256_hex("{\"v\":1}"));
  paused_ctx.pause_before_config = true;
  auto paused = run(volume, target, source, false, store, paused_ctx);
  ASSERT_TRUE(paused) << paused.error();
  EXPECT_FALSE(paused->has_value());
  auto resumed_ctx = context(sha256_hex("{\"v\":1}"));
  // Resuming means handing back the last saved journal. The expected hash is still that of the old
  // config, even though the target's is about to take its place.
  resumed_ctx.journal = store.saves.back();
  EXPECT_EQ(resumed_ctx.journal.step, Step::kPausedBeforeConfig);
  auto done = run(volume, target, source, false, store, resumed_ctx);
  ASSERT_TRUE(done) << done.error();
  ASSERT_TRUE(done->has_value());
  EXPECT_EQ(slurp(mic / "config.json"), "{\"v\":2}");
  EXPECT_FALSE(sfs::exists(mic / "kssold.tmp"));
}

TEST(ConvergeTarget, FromAndAsInventoryKeepTheConfigApartAndSortByFoldedPath) {
  // The root config is recognised whatever its case and left out of the file list, while
  // presets/config.json is an ordinary file because it sits in a folder.
  Inventory inv{{{"CONFIG.JSON", "h", 1}, {"presets/config.json", "p", 2}, {"b.wav", "b", 3}},
                {"presets"}};
  auto t = TargetState::from_inventory(inv, std::string());
  EXPECT_EQ(t.files, (std::vector<TargetFile>{{"presets/config.json", "p", 2}, {"b.wav", "b", 3}}));
  TargetState sorted{
      {{"b.wav", "1", 1}, {"A.wav", "2", 1}, {"a/x.wav", "3", 1}}, {}, std::string()};
  auto as = sorted.as_inventory();
  std::vector<std::string> paths;
  for (const auto& f : as.files) paths.push_back(f.path);
  // Paths are compared with case folded, and '.' sorts before '/', so A.wav comes ahead of
  // a/x.wav. The config joins the list as a file, even when it is present but has no bytes.
  EXPECT_EQ(paths, (std::vector<std::string>{"A.wav", "a/x.wav", "b.wav", "config.json"}));
  EXPECT_EQ(as.files.back().sha256, sha256_hex(""));
  EXPECT_EQ(config_sha256_or_absent({}), "absent");
}

TEST(ConvergeTarget, MemorySourceFindsFoldedPathsAndChecksTheHash) {
  MemorySource s;
  s.put("samples/kick.wav", "kick");
  // Lookup ignores case, but messages quote the path as it was asked for. The hash is checked on
  // each load, so content that differs from what the target names is refused.
  EXPECT_EQ(s.load("Samples/Kick.WAV", sha256_hex("kick")).value(), "kick");
  EXPECT_EQ(s.load("Samples/Kick.WAV", sha256_hex("snare")).error(),
            "The content for 'Samples/Kick.WAV' does not match its hash");
  EXPECT_EQ(s.load("x.wav", "").error(), "No content for 'x.wav'");
}

TEST(ConvergeCompare, SortsMismatchesIntoDifferencesAndExceptions) {
  TargetState target{{file("Kick.wav", "k"), file("2_.wav", "mine"), file("gone.wav", "g")},
                     {"Samples"},
                     std::nullopt};
  // Each entry takes a different route: kick.WAV matches Kick.wav by folded path and hash,
  // kssold3.tmp is passed over as a kept copy, and old.tmp shows that other .tmp files are not.
  // Folder lib goes unreported because it holds a script, while empty is a difference.
  Inventory volume{{{"kick.WAV", sha256_hex("k"), 1},
                    {"2_.wav", sha256_hex("theirs"), 6},
                    {"kssold3.tmp", "x", 1},
                    {"old.tmp", "x", 1},
                    {"config.json", "c", 1},
                    {"lib/run.py", "s", 1}},
                   {"samples", "lib", "empty"}};
  auto found = compare(target, volume, {});
  EXPECT_EQ(found.differences,
            (std::vector<std::string>{"gone.wav is missing", "config.json should not be there",
                                      "old.tmp should not be there",
                                      "folder empty should not be there"}));
  EXPECT_EQ(found.exceptions, (std::vector<Exception>{{"2_.wav", "changed", "factory-sample"},
                                                      {"lib/run.py", "extra", "script"}}));
  struct Case {
    std::optional<std::string> target;
    std::vector<InventoryFile> files;
    bool differs;
  };
  // Covers config wanted or not against present or not: both absent agrees, one without the other
  // differs, and a matching hash agrees. Config.json in the third case shows that the name is
  // matched without regard to case.
  for (const auto& c : std::vector<Case>{{std::nullopt, {}, false},
                                         {"{}", {}, true},
                                         {std::nullopt, {{"Config.json", "x", 1}}, true},
                                         {"{}", {{"config.json", sha256_hex("{}"), 2}}, false}}) {
    TargetState t{{}, {}, c.target};
    EXPECT_EQ(compare_config_only(t, c.files).size(), c.differs ? 1u : 0u);
  }
}

TEST(ConvergeJournalJson, ReadsOptionalKeysAndRefusesWrongSteps) {
  ConvergeJournal j;
  j.operation_id = "op-1-2";
  j.kind = "write";
  j.pairing_id = "usb-1";
  j.generation_id = "g";
  j.step = Step::kPausedBeforeConfig;
  j.moved_aside = {"kssold1.tmp"};
  Json v = to_json(j);
  EXPECT_TRUE(v["usbSerial"].is_null());
  EXPECT_EQ(converge_journal_from_json(v).value(), j);
  // A key that may be null may also be missing, and an unknown key is ignored, so both forms read
  // back as the same journal. A step spelled differently is refused, since a resumed run depends
  // on knowing where it stopped.
  v.erase("usbSerial");
  v.erase("recoveryPointId");
  v["extra"] = 1;
  EXPECT_EQ(converge_journal_from_json(v).value(), j);
  v["step"] = "Planned";
  EXPECT_FALSE(converge_journal_from_json(v));
  // An empty object is refused and not read as a default, so permission to write factory samples
  // has to be stated.
  EXPECT_FALSE(policy_from_json(Json::object()));
  EXPECT_TRUE(policy_from_json(Json{{"mayWriteFactorySamples", true}})->may_write_factory_samples);
}

}  // namespace
}  // namespace kestrin::ep2350
