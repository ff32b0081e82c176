// The launch ladder: the previous launch's record (and the folders it finds) in, the new record,
// the report, support mode and the log lines out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <variant>

#include "src/recovery/recovery.h"
#include "src/recovery/testing/recovery_fakes.h"
#include "src/recovery/tests/test_support.h"

namespace kestrin::recovery {
namespace {

namespace fs = std::filesystem;
using testing::FakeClock;
using testing::LogCapture;
using testing::ScriptedFs;
using testing::slurp;
using testing::spit;
using testing::TempDir;
using Op = ScriptedFs::Op;
using P = IncidentPhase;
using ms = std::chrono::milliseconds;

// Wall time in whole seconds, the unit used in records, launch ids and quarantine folder names.
// The fake clock is set in milliseconds, hence the factor of 1000 in the fixture.
constexpr std::uint64_t kNow = 1'700'000'000;

// The members of the previous record that a case varies. The test body fills in the others with
// values unlike the new launch's, so anything wrongly carried over shows up in the comparison.
struct Old {
  P state = P::kStarting;
  // Any count above zero makes the old launch one unhealthy launch, whatever its size:
  // terminations 2 with streak 4 gives streak 5, not 6. Zero ends the streak but leaves the rung
  // alone.
  std::uint32_t terminations = 0;
  std::uint32_t streak = 0;
  std::uint32_t rung = 0;
  // The cases set this together with kRecoveryPending. A known action is carried out at this
  // launch; an unknown or absent one is logged and ignored, and the launch is then treated as an
  // ordinary one, so terminations 1 with streak 0 gives streak 1 in the starting state.
  std::optional<std::string> pending;
};

// A complete folder tree with one stored file and one cached file, plus the environment handed to
// the ladder. The scripted file system and the clock are shared with that environment, so faults
// set by a case reach the ladder and sleeps can be read back afterwards.
struct Fixture {
  TempDir dir;
  std::shared_ptr<ScriptedFs> fs = std::make_shared<ScriptedFs>();
  std::shared_ptr<FakeClock> clock = testing::recovery_clock();
  RecoveryEnv env;
  // The record sits beside the web data folder, not inside it, so moving that folder into
  // quarantine leaves the record where the next launch looks for it.
  fs::path incident;
  fs::path stored_data;  // a file inside the web data folder
  fs::path cached;       // a file inside the cache folder

  Fixture() {
    clock->set_wall(kNow * 1000);
    env.fs = fs;
    env.clock = clock;
    env.web = {dir.path / "data" / "webkit", dir.path / "cache" / "webkit"};
    // Also a sibling of the web data folder, under the same temporary root, which lets the
    // quarantine be a plain rename of the whole folder.
    env.quarantine = dir.path / "data" / "webkit-quarantine";
    env.pid = 4242;
    incident = dir.path / "data" / "launch-incident.json";
    stored_data = env.web.data / "localstorage" / "app.sqlite3";
    cached = env.web.cache / "CacheStorage" / "entry";
    spit(stored_data, "stored");
    spit(cached, "cached");
  }
  // The name carries the wall-clock second, here websitedata-1700000000. A case can therefore
  // create this folder beforehand to provoke a collision.
  fs::path destination() const { return env.quarantine / ("websitedata-" + std::to_string(kNow)); }
};

// The defaults describe an uneventful launch: starting, no streak, rung 0, no report and no log
// lines. A case names only what differs, and designated initializers have to follow the order of
// declaration.
struct LadderCase {
  std::string name;
  std::variant<std::monostate, std::string, Old> previous;  // no file, raw text, or a record
  std::function<void(Fixture&)> arrange = [](Fixture&) {};
  P state = P::kStarting;
  std::uint32_t streak = 0;
  // Where an old record could be read, the rung never drops in these cases. A pending cache clear
  // lifts rung 0 to 1 but leaves rung 2 as it is, and a step that fails leaves the rung where it
  // was, so the record claims no heal that did not happen.
  std::uint32_t rung = 0;
  // Empty when there is nothing to tell the user. A pending quarantine whose data folder is
  // already gone moves from rung 1 to 2 without a report and without making a quarantine folder;
  // the same from rung 2 reports ladder_exhausted and enters support.
  std::optional<RecoveryReport> report;
  bool support = false;
  // Compared as a complete list, so an empty list means that the launch must log nothing at all.
  std::vector<std::string> logs;
  std::function<void(Fixture&)> check = [](Fixture&) {};
};
void PrintTo(const LadderCase& c, std::ostream* os) {
  *os << c.name;
}

class Ladder : public ::testing::TestWithParam<LadderCase> {};

TEST_P(Ladder, TurnsTheOldRecordIntoTheNewOne) {
  const auto& c = GetParam();
  Fixture f;
  // Raw text goes in as it is. In the unreadable case the launch carries on from a fresh record,
  // which also replaces the damaged file, since the stored record is compared below.
  if (auto* raw = std::get_if<std::string>(&c.previous)) spit(f.incident, *raw);
  if (auto* old = std::get_if<Old>(&c.previous)) {
    // An older app version, another launch id and an earlier time, so that each of them must be
    // replaced by the current launch's own.
    IncidentState s = fresh("1.8.0", "1699990000-11", kNow - 100);
    s.state = old->state;
    s.terminations = old->terminations;
    s.unhealthy_streak = old->streak;
    s.heal_rung = old->rung;
    s.pending_action = old->pending;
    s.last_phase = "pageload.finished";
    // Written directly and not through the scripted file system, so the setup neither uses up a
    // fault nor runs into one.
    spit(f.incident, serialize_incident(s));
  }
  // Runs once the old record is in place, so a case can remove folders, create a clashing one or
  // arm faults around it. It must come before the launch, since the ladder does all its work in
  // that single call.
  c.arrange(f);
  LogCapture logs{log::Level::kTrace};

  auto result = run_launch_ladder(f.env, f.incident, "1.9.0");

  // Starting from a fresh record demands that the new one has no terminations, pending action or
  // last phase. Just the state, streak and rung may depend on the past; a pending action is
  // thereby used up and not repeated at the launch after.
  IncidentState expected = fresh("1.9.0", "1700000000-4242", kNow);
  expected.state = c.state;
  expected.unhealthy_streak = c.streak;
  expected.heal_rung = c.rung;
  EXPECT_EQ(result.record, expected);
  EXPECT_EQ(result.report, c.report);
  EXPECT_EQ(result.support_mode, c.support);
  EXPECT_EQ(logs.texts(), c.logs);
  // The returned record and the one on disk must agree, even in cases where a step failed;
  // otherwise the next launch would decide from something other than what this one reported.
  auto stored = load_incident(*f.fs, f.incident);
  ASSERT_TRUE(std::holds_alternative<IncidentState>(stored));
  EXPECT_EQ(std::get<IncidentState>(stored), expected);
  EXPECT_FALSE(fs::exists(f.incident.parent_path() / ".launch-incident.json.tmp"));
  c.check(f);
}

void caches_kept(Fixture& f) {
  EXPECT_TRUE(fs::exists(f.cached));
  EXPECT_TRUE(fs::exists(f.stored_data));
}
// The cache folder itself has to be gone, not merely emptied, while the stored data next door
// stays untouched.
void caches_cleared(Fixture& f) {
  EXPECT_FALSE(fs::exists(f.env.web.cache));
  EXPECT_TRUE(fs::exists(f.stored_data));
}
// Comparing the text at the new place shows that the data was moved whole rather than deleted.
// Caches belong to the lower rung and are left alone by a quarantine.
void quarantined(Fixture& f) {
  EXPECT_FALSE(fs::exists(f.env.web.data));
  EXPECT_EQ(slurp(f.destination() / "localstorage" / "app.sqlite3"), "stored");
  EXPECT_TRUE(fs::exists(f.cached));
}
// Reads the content, so a folder that was moved away and made again empty would not pass.
void data_in_place(Fixture& f) {
  EXPECT_EQ(slurp(f.stored_data), "stored");
}

const std::string kJournalError =
    "ERROR [recovery] cannot journal quarantine intent; entering support mode";

// An automatic step needs two unhealthy launches in a row. Old terminations 1 and streak 0 give
// streak 1 and nothing happens; streak 1 gives 2, and the rung then decides: at 0 the caches are
// cleared, at 1 the ladder waits for the user's answer in a dialog, at 2 it enters support.
// Support is kept at later launches with the streak back at 0, even from terminations 3 and streak
// 3, and is not logged again.
INSTANTIATE_TEST_SUITE_P(
    Cases, Ladder,
    ::testing::Values(
        LadderCase{.name = "FirstLaunch", .previous = std::monostate{}, .check = caches_kept},
        LadderCase{.name = "UnreadableRecordFailsOpen",
                   .previous = std::string("{\"version\": 1"),
                   .logs = {"WARN [recovery] incident state unreadable; failing open"},
                   .check = caches_kept},
        LadderCase{.name = "OneUnhealthyLaunch",
                   .previous = Old{.terminations = 1},
                   .streak = 1,
                   .check = caches_kept},
        LadderCase{.name = "SecondUnhealthyLaunchClearsCaches",
                   .previous = Old{.terminations = 1, .streak = 1},
                   .state = P::kRecovering,
                   .streak = 2,
                   .rung = 1,
                   .report = RecoveryReport{1, "caches_cleared"},
                   .logs = {"INFO [recovery] rung 1: cleared WebKit caches after 2 unhealthy "
                            "launches"},
                   .check = caches_cleared},
        LadderCase{.name = "LaunchWithoutTerminationsResetsTheStreak",
                   .previous = Old{.terminations = 0, .streak = 5, .rung = 1},
                   .rung = 1},
        LadderCase{.name = "StreakTwoAtRungOneWaitsForTheDialog",
                   .previous = Old{.terminations = 2, .streak = 4, .rung = 1},
                   .streak = 5,
                   .rung = 1,
                   .check = caches_kept},
        LadderCase{.name = "StreakTwoAtRungTwoEntersSupport",
                   .previous = Old{.terminations = 1, .streak = 1, .rung = 2},
                   .state = P::kSupport,
                   .streak = 2,
                   .rung = 2,
                   .support = true,
                   .logs = {"ERROR [recovery] ladder exhausted after quarantine; entering "
                            "support mode"},
                   .check = caches_kept},
        LadderCase{.name = "SupportStaysSupport",
                   .previous = Old{.state = P::kSupport, .terminations = 3, .streak = 3, .rung = 2},
                   .state = P::kSupport,
                   .rung = 2,
                   .support = true},
        LadderCase{.name = "AutomaticClearFails",
                   .previous = Old{.terminations = 1, .streak = 1},
                   .arrange =
                       [](Fixture& f) {
                         // Without a count the fault holds for each removal of this path. The
                         // failed clear goes to support with the rung still 0, and the report
                         // names rung 1 as the step that was tried.
                         f.fs->fail(Op::kRemoveAll, f.env.web.cache, std::errc::permission_denied);
                       },
                   .state = P::kSupport,
                   .streak = 2,
                   .report = RecoveryReport{1, "heal_failed"},
                   .support = true,
                   .logs = {"WARN [recovery] cache clear failed: Permission denied (os error 13)"},
                   .check = caches_kept},
        LadderCase{.name = "CacheFolderUnreadable",
                   .previous = Old{.terminations = 1, .streak = 1},
                   .arrange =
                       [](Fixture& f) {
                         // The fault hits the look at the folder, not its removal. Being unable to
                         // tell whether it exists counts as a failed heal, whereas a folder known
                         // to be absent, as in the next case, counts as cleared.
                         f.fs->fail(Op::kExists, f.env.web.cache, std::errc::permission_denied);
                       },
                   .state = P::kSupport,
                   .streak = 2,
                   .report = RecoveryReport{1, "heal_failed"},
                   .support = true,
                   .logs = {"WARN [recovery] cache dir unreadable: Permission denied (os error "
                            "13)"}},
        LadderCase{.name = "NoCacheFolderCountsAsCleared",
                   .previous = Old{.terminations = 1, .streak = 1},
                   .arrange = [](Fixture& f) { fs::remove_all(f.env.web.cache); },
                   .state = P::kRecovering,
                   .streak = 2,
                   .rung = 1,
                   .report = RecoveryReport{1, "caches_cleared"},
                   .logs = {"INFO [recovery] rung 1: cleared WebKit caches after 2 unhealthy "
                            "launches"}},
        LadderCase{.name = "PendingClearCachesKeepsAHigherRung",
                   .previous = Old{.state = P::kRecoveryPending,
                                   .terminations = 2,
                                   .rung = 2,
                                   .pending = "clear_caches"},
                   .state = P::kRecovering,
                   .streak = 1,
                   .rung = 2,
                   .report = RecoveryReport{1, "caches_cleared"},
                   .check = caches_cleared},
        LadderCase{.name = "PendingClearCachesFromRungZero",
                   .previous = Old{.state = P::kRecoveryPending,
                                   .terminations = 2,
                                   .pending = "clear_caches"},
                   .state = P::kRecovering,
                   .streak = 1,
                   .rung = 1,
                   .report = RecoveryReport{1, "caches_cleared"},
                   .check = caches_cleared},
        LadderCase{.name = "PendingQuarantine",
                   .previous = Old{.state = P::kRecoveryPending,
                                   .terminations = 2,
                                   .rung = 1,
                                   .pending = "quarantine"},
                   .state = P::kRecovering,
                   .streak = 1,
                   .rung = 2,
                   .report = RecoveryReport{2, "quarantined"},
                   .logs = {"INFO [recovery] WebsiteData quarantined"},
                   .check = quarantined},
        LadderCase{.name = "PendingQuarantineWithTheDataGone",
                   .previous = Old{.state = P::kRecoveryPending,
                                   .terminations = 2,
                                   .rung = 1,
                                   .pending = "quarantine"},
                   .arrange = [](Fixture& f) { fs::remove_all(f.env.web.data); },
                   .state = P::kRecovering,
                   .streak = 1,
                   .rung = 2,
                   .check = [](Fixture& f) { EXPECT_FALSE(fs::exists(f.env.quarantine)); }},
        LadderCase{.name = "PendingQuarantineWithTheDataGoneAfterRungTwo",
                   .previous = Old{.state = P::kRecoveryPending,
                                   .terminations = 2,
                                   .rung = 2,
                                   .pending = "quarantine"},
                   .arrange = [](Fixture& f) { fs::remove_all(f.env.web.data); },
                   .state = P::kSupport,
                   .streak = 1,
                   .rung = 2,
                   .report = RecoveryReport{2, "ladder_exhausted"},
                   .support = true},
        LadderCase{.name = "QuarantineDestinationExists",
                   .previous = Old{.state = P::kRecoveryPending,
                                   .terminations = 1,
                                   .rung = 1,
                                   .pending = "quarantine"},
                   .arrange = [](Fixture& f) { fs::create_directories(f.destination()); },
                   .state = P::kSupport,
                   .streak = 1,
                   .rung = 1,
                   .report = RecoveryReport{2, "quarantine_failed"},
                   .support = true,
                   .logs = {"ERROR [recovery] quarantine failed: quarantine destination already "
                            "exists"},
                   .check = data_in_place},
        LadderCase{
            .name = "FiveRenameFailures",
            .previous = Old{.state = P::kRecoveryPending,
                            .terminations = 1,
                            .rung = 1,
                            .pending = "quarantine"},
            .arrange =
                [](Fixture& f) {
                  // No count, so all five attempts fail. They are numbered from 0 in the log, and
                  // the closing error line repeats the cause of the failure.
                  f.fs->fail(Op::kRename, f.env.web.data, std::errc::device_or_resource_busy);
                },
            .state = P::kSupport,
            .streak = 1,
            .rung = 1,
            .report = RecoveryReport{2, "quarantine_failed"},
            .support = true,
            .logs = {"WARN [recovery] quarantine rename attempt 0 failed: Device or "
                     "resource busy (os error 16)",
                     "WARN [recovery] quarantine rename attempt 1 failed: Device or "
                     "resource busy (os error 16)",
                     "WARN [recovery] quarantine rename attempt 2 failed: Device or "
                     "resource busy (os error 16)",
                     "WARN [recovery] quarantine rename attempt 3 failed: Device or "
                     "resource busy (os error 16)",
                     "WARN [recovery] quarantine rename attempt 4 failed: Device or "
                     "resource busy (os error 16)",
                     "ERROR [recovery] quarantine failed: Device or resource busy (os "
                     "error 16)"},
            .check =
                [](Fixture& f) {
                  data_in_place(f);
                  // The wait grows by 200 ms per attempt: attempt 0 waits 200, attempt 4 waits
                  // 1000, which makes 3000 ms in all. The last failure is followed by a wait as
                  // well, so there are five sleeps for five attempts.
                  EXPECT_THAT(f.clock->sleeps(),
                              ::testing::ElementsAre(ms(200), ms(400), ms(600), ms(800), ms(1000)));
                }},
        LadderCase{
            .name = "RenameSucceedsOnTheThirdAttempt",
            .previous = Old{.state = P::kRecoveryPending,
                            .terminations = 1,
                            .rung = 1,
                            .pending = "quarantine"},
            .arrange =
                [](Fixture& f) {
                  // The count of 2 fails attempts 0 and 1 and lets the third through.
                  f.fs->fail(Op::kRename, f.env.web.data, std::errc::device_or_resource_busy, 2);
                },
            .state = P::kRecovering,
            .streak = 1,
            .rung = 2,
            .report = RecoveryReport{2, "quarantined"},
            .logs = {"WARN [recovery] quarantine rename attempt 0 failed: Device or "
                     "resource busy (os error 16)",
                     "WARN [recovery] quarantine rename attempt 1 failed: Device or "
                     "resource busy (os error 16)",
                     "INFO [recovery] WebsiteData quarantined"},
            .check =
                [](Fixture& f) {
                  // The data must arrive under the same folder name as in the case without
                  // retries.
                  quarantined(f);
                  // One sleep for each failed attempt, 200 then 400 ms, and none after the
                  // success.
                  EXPECT_THAT(f.clock->sleeps(), ::testing::ElementsAre(ms(200), ms(400)));
                }},
        LadderCase{
            .name = "QuarantineFolderCannotBeMade",
            .previous = Old{.state = P::kRecoveryPending,
                            .terminations = 1,
                            .rung = 1,
                            .pending = "quarantine"},
            .arrange =
                [](Fixture& f) {
                  // The quarantine folder has to exist before anything can move into it, so the
                  // failure ends the step at once: the log holds no rename attempts and the rung
                  // stays at 1.
                  f.fs->fail(Op::kCreateDirectories, f.env.quarantine,
                             std::errc::read_only_file_system);
                },
            .state = P::kSupport,
            .streak = 1,
            .rung = 1,
            .report = RecoveryReport{2, "quarantine_failed"},
            .support = true,
            .logs = {"ERROR [recovery] quarantine failed: Read-only file system (os error "
                     "30)"},
            .check = data_in_place},
        LadderCase{
            .name = "QuarantineIntentNotJournalled",
            .previous = Old{.state = P::kRecoveryPending,
                            .terminations = 1,
                            .rung = 1,
                            .pending = "quarantine"},
            .arrange =
                [](Fixture& f) {
                  // The count of 1 fails the first write of the new record, the one announcing the
                  // quarantine, and lets the later write of the support record succeed. With the
                  // intent not on disk the data is not moved, and the report says heal_failed
                  // instead of quarantine_failed.
                  f.fs->fail(Op::kWrite, f.incident.parent_path() / ".launch-incident.json.tmp",
                             std::errc::no_space_on_device, 1);
                },
            .state = P::kSupport,
            .streak = 1,
            .rung = 1,
            .report = RecoveryReport{2, "heal_failed"},
            .support = true,
            .logs = {kJournalError},
            .check = data_in_place},
        LadderCase{
            .name = "UnknownPendingAction",
            .previous = Old{.state = P::kRecoveryPending, .terminations = 1, .pending = "defrag"},
            .streak = 1,
            .logs = {"WARN [recovery] ignoring unknown pending action Some(\"defrag\")"},
            .check = caches_kept},
        LadderCase{.name = "NoPendingAction",
                   .previous = Old{.state = P::kRecoveryPending, .terminations = 1},
                   .streak = 1,
                   .logs = {"WARN [recovery] ignoring unknown pending action None"}}),
    [](const auto& info) { return info.param.name; });

// If the program died between the move and the record, the next launch would find the data gone
// with nothing on disk to explain it. Writing the intent first closes that gap, and this test
// looks at the disk at the very moment of the move.
TEST(LadderJournal, TheQuarantineIntentIsOnDiskBeforeTheDataMoves) {
  Fixture f;
  IncidentState old = fresh("1.9.0", "1-1", 1);
  old.state = P::kRecoveryPending;
  old.terminations = 1;
  old.heal_rung = 1;
  old.pending_action = "quarantine";
  spit(f.incident, serialize_incident(old));
  // The record as it stands at the moment the data folder moves.
  std::optional<IncidentState> seen;
  // The hook sees renames by their source path. The record's own temp file is renamed too when it
  // is stored, so other sources are passed over.
  f.fs->before_rename = [&](const fs::path& from) {
    if (from != f.env.web.data) return;
    // Read through the real file system, which keeps this look from going through the scripted one
    // in the middle of its own rename.
    auto loaded = load_incident(*kestrin::fs::posix_fs(), f.incident);
    if (auto* s = std::get_if<IncidentState>(&loaded)) seen = *s;
  };

  run_launch_ladder(f.env, f.incident, "1.9.0");

  // Also fails if the data folder was never moved or if no readable record was there at that
  // moment.
  ASSERT_TRUE(seen);
  // The old record had rung 1 and launch id 1-1, so these values can come only from the record
  // this launch wrote before the move.
  EXPECT_EQ(seen->state, P::kRecovering);
  EXPECT_EQ(seen->heal_rung, 2u);
  EXPECT_EQ(seen->launch_id, "1700000000-4242");
}

}  // namespace
}  // namespace kestrin::recovery
