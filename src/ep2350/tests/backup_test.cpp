/*
 * Checks the backup store against a folder that stands in for a mic, from taking a backup through
 * verifying, listing, pinning, pruning and deleting it. Each test gets its own volume and store
 * over one filesystem, which can fail a chosen call or lose power, and one clock that a test moves
 * by advancing it. Several tests take a backup, change files under the store's folder directly and
 * then ask the store again, so the answers have to come from the disk. The last test needs no
 * store and reads manifests from JSON text alone.
 */
#include "src/ep2350/backup.h"

#include <gtest/gtest.h>

#include "src/ep2350/tests/support.h"

namespace kestrin::ep2350 {
namespace {

namespace sfs = std::filesystem;
using testing::Mics;
using testing::slurp;

// Members are built in declaration order, so `m` must stay first: the root, the volume and the
// store are all made from it.
struct BackupTest : ::testing::Test {
  Mics m;
  // The dot file is not counted as a file of the volume, so `empty` reaches the backup as an empty
  // folder.
  sfs::path root = m.mic("TINGDISK", "sdb", "EP2350-0042",
                         {{"config.json", "{\"v\":1}"},
                          {"1_.wav", "RIFF-one"},
                          {"lib/boot.py", "print()"},
                          {"empty/.keep-hidden", ""}});
  RealVolume volume{root, *m.fs, *m.system};
  BackupStore store{*m.fs, m.data / "ep2350-backups", *m.clock};

  // Uses EXPECT because gtest's ASSERT macros return without a value and do not compile in a
  // function that returns one.
  BackupManifest take(BackupKind kind = BackupKind::kRecoveryPoint) {
    auto r = store.take(volume, "usb-EP2350_0042", "gen1", kind, "before a change");
    EXPECT_TRUE(r) << r.error();
    return *r;
  }
};

TEST_F(BackupTest, ATakenBackupHoldsVerifiedCopiesAndAManifest) {
  auto b = take();
  EXPECT_TRUE(b.id.starts_with("rp-")) << b.id;
  EXPECT_EQ(b.created_at_secs, 1'700'000'000u);
  EXPECT_EQ(b.source_digest, digest(b.inventory));
  const auto dir = m.data / "ep2350-backups/usb-EP2350_0042" / b.id;
  EXPECT_EQ(slurp(dir / "data/lib/boot.py"), "print()");
  EXPECT_FALSE(sfs::exists(dir / "data/empty"));  // an empty folder lives in the manifest only
  EXPECT_TRUE(store.verify(b));

  auto loaded = store.load("usb-EP2350_0042", b.id);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(to_json(*loaded), to_json(b));
  // The exact text pins the key order as well as the values. The 22 bytes are 7 for config.json, 8
  // for 1_.wav and 7 for lib/boot.py.
  EXPECT_EQ(
      to_json(summarise(b)).dump(),
      R"({"id":")" + b.id +
          R"(","kind":"recovery-point","reason":"before a change","createdAtSecs":1700000000,)"
          R"("generationId":"gen1","sourceDigest":")" +
          b.source_digest +
          R"(","fileCount":3,"bytes":22,"hasConfig":true,"scripts":["lib/boot.py"],)"
          R"("pinned":false})");
  // Pretty, two-space indentation.
  EXPECT_TRUE(slurp(dir / "manifest.json").starts_with("{\n  \"id\": \""));
}

// With no file to copy, nothing else would bring the `data` folder into being, yet it must exist
// for the backup to have its usual shape and verify.
TEST_F(BackupTest, AnEmptyVolumeBacksUpToAnEmptyDataFolder) {
  auto empty = m.mic("EMPTY", "sdc", "E", {});
  RealVolume v(empty, *m.fs, *m.system);
  auto b = store.take(v, "usb-E", "g", BackupKind::kUserBaseline, "");
  ASSERT_TRUE(b) << b.error();
  EXPECT_TRUE(b->id.starts_with("base-"));
  EXPECT_TRUE(sfs::is_directory(m.data / "ep2350-backups/usb-E" / b->id / "data"));
  EXPECT_TRUE(store.verify(*b));
}

// The clock does not move between the two calls, so the time part is equal and only the rest of
// the id can tell them apart.
TEST_F(BackupTest, IdsMadeInOneNanosecondDiffer) {
  EXPECT_NE(store.new_id("t0"), store.new_id("t0"));
  EXPECT_TRUE(store.new_id("t0").starts_with("t0-17979cfe362a0000-"));  // 1.7e18 ns in hex
}

// A volume that changes between its inventory and its copy.
struct ChangingVolume final : VolumeOps {
  // Held by reference, so the wrapped volume must outlive this one.
  VolumeOps& in;
  explicit ChangingVolume(VolumeOps& v) : in(v) {}
  OpResult<Inventory> inventory() override { return in.inventory(); }
  // The inventory passes through unchanged, so its digest for config.json no longer fits the bytes
  // read here. A failed read is passed on as it is.
  OpResult<std::string> read(std::string_view p) override {
    auto r = in.read(p);
    if (r && p == "config.json") *r += " edited";
    return r;
  }
  OpResult<void> write_flushed(std::string_view p, std::string_view b) override {
    return in.write_flushed(p, b);
  }
  OpResult<void> rename(std::string_view a, std::string_view b) override { return in.rename(a, b); }
  std::expected<void, RenameError> rename_noreplace(std::string_view a,
                                                    std::string_view b) override {
    return in.rename_noreplace(a, b);
  }
  OpResult<void> remove_file(std::string_view p) override { return in.remove_file(p); }
  OpResult<void> create_dir(std::string_view p) override { return in.create_dir(p); }
  OpResult<void> remove_dir(std::string_view p) override { return in.remove_dir(p); }
  bool exists(std::string_view p) override { return in.exists(p); }
  OpResult<std::uint64_t> free_bytes() override { return in.free_bytes(); }
  OpResult<std::uint64_t> total_bytes() override { return in.total_bytes(); }
  std::uint64_t cluster_bytes() override { return in.cluster_bytes(); }
};

// Looks at the folder's names rather than `list`, which skips a folder without a readable manifest
// and would hide a half-made backup.
TEST_F(BackupTest, AFileChangedWhileCopyingFailsAndLeavesNoBackup) {
  ChangingVolume changing(volume);
  auto r = store.take(changing, "usb-EP2350_0042", "g", BackupKind::kRecoveryPoint, "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "'config.json' changed while it was being backed up");
  EXPECT_TRUE(kestrin::testing::names_in(m.data / "ep2350-backups/usb-EP2350_0042").empty());
}

// Every copy, the manifest and their folders are flushed before the backup counts as taken:
// failing any one of those flushes fails the backup and leaves nothing behind.
TEST_F(BackupTest, EveryFlushStandsBetweenTheCopyAndSuccess) {
  // Each turn lets `flushes` flushes succeed and fails the next one. The first turn that succeeds
  // is the one whose fault was never reached, so `flushes` then equals the number of flushes one
  // backup makes. The listed folders and files give 3 + 2 + 1 + 3 = 9 as the least.
  std::uint64_t flushes = 0;
  for (;; ++flushes) {
    m.fs->fail_call(fs::FaultFs::Call::kSync, EIO, flushes);
    auto r = store.take(volume, "usb-EP2350_0042", "g", BackupKind::kRecoveryPoint, "");
    if (r) break;
    EXPECT_TRUE(r.error().find("Input/output error (os error 5)") != std::string::npos)
        << r.error();
    EXPECT_TRUE(store.list("usb-EP2350_0042")->empty()) << flushes;
    m.fs->disarm();
  }
  // 3 copies, the data folder and its "lib", the manifest and the backup, pairing and store
  // folders: nothing is reported taken before all of them are on the disk.
  EXPECT_GE(flushes, 9u);
}

// A backup reported taken is on stable storage: a power cut right after it loses nothing of it.
TEST_F(BackupTest, ATakenBackupSurvivesAPowerCut) {
  // Recording starts before the backup so that each of its writes is covered. Pinning is included
  // because it rewrites the manifest after the backup was already durable.
  m.fs->record_for_power_loss();
  auto b = take(BackupKind::kUserBaseline);
  ASSERT_TRUE(store.set_pinned("usb-EP2350_0042", b.id));
  m.fs->lose_power();
  auto list = store.list("usb-EP2350_0042");
  ASSERT_EQ(list->size(), 1u);
  EXPECT_TRUE((*list)[0].pinned);
  EXPECT_TRUE(store.verify((*list)[0]));
}

TEST_F(BackupTest, ListingIsNewestFirstAndSkipsWhatCannotBeRead) {
  // A pairing id never seen is an empty list, while one with a dot or a space is an error, so a
  // malformed id is not mistaken for a mic without backups.
  EXPECT_TRUE(store.list("usb-never")->empty());
  EXPECT_EQ(store.list("usb.bad").error(), "'usb.bad' is not a valid backup id");
  EXPECT_EQ(store.list("usb bad").error(), "'usb bad' is not a valid backup id");

  auto first = take();
  auto second = take();  // same second: the greater id (its counter) decides
  m.advance(std::chrono::seconds(5));
  auto third = take();
  auto list = store.list("usb-EP2350_0042");
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].id, third.id);
  EXPECT_EQ((*list)[1].id, second.id);
  EXPECT_EQ((*list)[2].id, first.id);

  // Three ways to be unlistable: a manifest that is gone, one cut off in the middle, and a folder
  // that never had one. The listing drops them all without failing, and `load` still tells a
  // missing manifest from an unreadable one.
  const auto dir = m.data / "ep2350-backups/usb-EP2350_0042";
  sfs::remove(dir / second.id / "manifest.json");
  testing::spit(dir / first.id / "manifest.json", "{\"id\":");
  sfs::create_directories(dir / "stray-folder");
  list = store.list("usb-EP2350_0042");
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(store.load("usb-EP2350_0042", second.id).error(),
            "Backup " + second.id + " was not found");
  EXPECT_TRUE(store.load("usb-EP2350_0042", first.id)
                  .error()
                  .starts_with("Backup " + first.id + " is unreadable: "));
}

TEST_F(BackupTest, PruningKeepsTwentyUnpinnedRecoveryPointsBesidesTheKeptAndPinnedOnes) {
  // Manifests alone: pruning reads nothing else.
  auto add = [&](std::string id, BackupKind kind, std::uint64_t secs, bool pinned) {
    // The ASSERT below leaves only this lambda, not the test.
    BackupManifest b;
    b.id = std::move(id);
    b.kind = kind;
    b.pairing_id = "usb-P";
    b.created_at_secs = secs;
    b.pinned = pinned;
    ASSERT_TRUE(store.write_manifest(*store.backup_dir("usb-P", b.id), b));
  };
  // Starts again from an empty pairing folder, since each prune deletes part of the set. The
  // pinned recovery point and the baselines get times 0 to 2, older than the 1000 to 1024 of the
  // others, so pruning by age alone would take them first.
  auto scenario = [&] {
    for (auto id : kestrin::testing::names_in(m.data / "ep2350-backups/usb-P"))
      sfs::remove_all(m.data / "ep2350-backups/usb-P" / id);
    for (int i = 0; i < 25; ++i)
      add("rp-" + std::to_string(100 + i), BackupKind::kRecoveryPoint,
          1000 + static_cast<std::uint64_t>(i), false);
    add("rp-pinned", BackupKind::kRecoveryPoint, 1, true);
    for (int i = 0; i < 3; ++i)
      add("base-" + std::to_string(i), BackupKind::kUserBaseline, static_cast<std::uint64_t>(i),
          true);
  };
  scenario();
  auto removed = store.prune("usb-P", "");
  ASSERT_TRUE(removed) << removed.error();
  // Of 25 unpinned recovery points the 20 newest stay, rp-105 to rp-124. The five removed are
  // named newest first.
  EXPECT_EQ(*removed, (std::vector<std::string>{"rp-104", "rp-103", "rp-102", "rp-101", "rp-100"}));
  // 20 unpinned, 1 pinned and 3 baselines.
  EXPECT_EQ(store.list("usb-P")->size(), 24u);

  scenario();
  removed = store.prune("usb-P", "rp-120");
  // The kept id does not use up one of the 20 places: 24 others remain, four too many, so rp-104
  // survives this time.
  EXPECT_EQ(*removed, (std::vector<std::string>{"rp-103", "rp-102", "rp-101", "rp-100"}));
}

TEST_F(BackupTest, VerifyNamesTheFirstDamagedOrMissingCopy) {
  auto b = take();
  const auto data = m.data / "ep2350-backups/usb-EP2350_0042" / b.id / "data";
  // Both copies are damaged so that the answer shows which one is reported first. Removing 1_.wav
  // afterwards moves the report to it, as it stands earlier in the inventory.
  testing::spit(data / "config.json", "tampered");
  testing::spit(data / "lib/boot.py", "tampered");
  // Inventory order: 1_.wav, config.json, lib/boot.py.
  EXPECT_EQ(store.verify(b).error(), "The backup's copy of 'config.json' is damaged");
  sfs::remove(data / "1_.wav");
  EXPECT_EQ(store.verify(b).error(), "The backup is missing '1_.wav'");

  // Opening succeeds although the backup is damaged. Each load checks the one file it is asked
  // for.
  auto source = BackupSource::open(store, b, *m.fs);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->load("1_.wav", b.inventory.files[0].sha256).error(),
            "The backup is missing '1_.wav'");
  EXPECT_EQ(source->load("config.json", b.inventory.file("config.json")->sha256).error(),
            "The backup's copy of 'config.json' is damaged");
  // Putting the right bytes back is enough for the load to succeed, so an earlier failure is not
  // remembered.
  testing::spit(data / "config.json", "{\"v\":1}");
  EXPECT_EQ(*source->load("config.json", b.inventory.file("config.json")->sha256), "{\"v\":1}");
}

TEST_F(BackupTest, PinningRewritesTheManifestEvenOverALeftoverTemporary) {
  auto b = take();
  const auto dir = m.data / "ep2350-backups/usb-EP2350_0042" / b.id;
  // Stands for a stop in the middle of an earlier manifest write. It must neither block the new
  // write nor remain after it.
  testing::spit(dir / "manifest.json.tmp", "left by a stop");
  ASSERT_TRUE(store.set_pinned("usb-EP2350_0042", b.id));
  EXPECT_TRUE(store.load("usb-EP2350_0042", b.id)->pinned);
  EXPECT_FALSE(sfs::exists(dir / "manifest.json.tmp"));
  EXPECT_EQ(store.set_pinned("usb-EP2350_0042", "rp-missing").error(),
            "Backup rp-missing was not found");
}

// Unlike `remove_record` for run records, a second removal here reports that nothing was there. An
// id that climbs out of the folder is refused as an id, before the filesystem can answer.
TEST_F(BackupTest, DeletingWhatIsNotThereIsAnError) {
  auto b = take();
  ASSERT_TRUE(store.remove("usb-EP2350_0042", b.id));
  EXPECT_EQ(store.remove("usb-EP2350_0042", b.id).error(),
            "Could not remove backup " + b.id + ": No such file or directory (os error 2)");
  EXPECT_EQ(store.remove("usb-EP2350_0042", "../x").error(), "'../x' is not a valid backup id");
}

// Fields are read in order, `id` before `kind`: a wrong type for `id` is reported although `kind`
// is missing too. `parse` takes the error without checking, so it fits only text that must fail.
TEST(BackupManifest, ReadingNamesWhatIsWrong) {
  auto parse = [](const std::string& text) {
    return manifest_from_json(Json::parse(text)).error();
  };
  EXPECT_EQ(parse(R"({"id":"x"})"), "missing field `kind`");
  EXPECT_EQ(parse(R"({"id":"x","kind":"weekly"})"),
            "unknown variant `weekly`, expected one of `recovery-point`, `user-baseline`, "
            "`test-state`");
  EXPECT_EQ(parse(R"({"id":5})"), "invalid type: integer `5`, expected a string for field `id`");
}

}  // namespace
}  // namespace kestrin::ep2350
