// The running program's side: the termination and page-load hooks, the dialogs and their answers,
// and the three commands, on an App built with the plugin over fakes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <future>

#include "platform/core/app.h"
#include "platform/core/testing/fake_host.h"
#include "src/recovery/recovery.h"
#include "src/recovery/testing/recovery_fakes.h"
#include "src/recovery/tests/test_support.h"

namespace kestrin::recovery {
namespace {

namespace fs = std::filesystem;
using testing::FakeClock;
using testing::FakeProcessControl;
using testing::LogCapture;
using testing::ScriptedFs;
using testing::slurp;
using testing::spit;
using testing::TempDir;
using Op = ScriptedFs::Op;
using P = IncidentPhase;
using namespace std::chrono_literals;

// The messages are spelled out here in full, so a change of wording in the program has to be made
// in both places.
constexpr std::string_view kClearCachesMessage =
    "Kestrin's display engine keeps stopping.  Clearing its caches may fix this.  No user data is "
    "affected.";
constexpr std::string_view kQuarantineMessage =
    "Kestrin's display engine keeps stopping.  Resetting its stored browser data may fix this.  "
    "Your projects, samples and backups are not affected, though in-app library entries and "
    "recoverable sessions may need re-importing.  The reset data is kept on disk in case anything "
    "needs recovering.";
constexpr std::string_view kSupportMessage =
    "Kestrin's display engine keeps stopping and the automatic fixes have not helped.  This is "
    "likely a problem outside the app, such as a Linux or security-software issue.  Please contact "
    "support@kestrin.app so I can help directly.";

// Dialogs stay open until the test answers them.
class DialogHost final : public kestrin::testing::FakeHost {
 public:
  // Returning without calling done is what keeps the dialog open. The dialog goes into a history
  // that only grows, the callback into a queue that answer() empties, so the two differ in length
  // once something has been answered.
  void message(MessageDialog dialog, std::function<void(bool)> done) override {
    shown.push_back(std::move(dialog));
    open.push_back(std::move(done));
  }
  // Answers the oldest open dialog. The callback leaves the queue before it runs because it may
  // itself open another dialog, as a failed reset does, and that one adds to the same queue.
  void answer(bool confirm) {
    ASSERT_FALSE(open.empty());
    auto done = std::move(open.front());
    open.pop_front();
    done(confirm);
  }
  int reloads() { return windows["main"].reloads; }

  std::vector<MessageDialog> shown;
  std::deque<std::function<void(bool)>> open;
};

// One launch of the program over a shared folder, clock and file system.
struct Folder {
  TempDir dir;
  std::shared_ptr<ScriptedFs> fs = std::make_shared<ScriptedFs>();
  std::shared_ptr<FakeClock> clock = testing::recovery_clock();
  // The web folders are not passed to the plugin; it works them out from these, which is why
  // web_data() and web_cache() below name a webkit folder under data and cache.
  AppFolders folders() const {
    AppFolders f;
    f.home = dir.path;
    f.data = dir.path / "data";
    f.cache = dir.path / "cache";
    f.log = f.data / "logs";
    return f;
  }
  fs::path incident() const { return dir.path / "data" / "launch-incident.json"; }
  fs::path web_data() const { return dir.path / "data" / "webkit"; }
  fs::path web_cache() const { return dir.path / "cache" / "webkit"; }
  // With the default of zero terminations the ladder takes the old launch for a healthy one, so a
  // rung written here reaches the running program unchanged.
  void write_record(P state, std::uint32_t rung, std::uint32_t terminations = 0) {
    IncidentState s = fresh("1.9.0", "1-1", 1);
    s.state = state;
    s.heal_rung = rung;
    s.terminations = terminations;
    spit(incident(), serialize_incident(s));
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failure
  // the caller gets a default record and carries on.
  IncidentState record() {
    auto loaded = load_incident(*fs, incident());
    EXPECT_TRUE(std::holds_alternative<IncidentState>(loaded));
    if (auto* s = std::get_if<IncidentState>(&loaded)) return *s;
    return {};
  }
};

// Building one runs the launch ladder on whatever record the folder holds, so two in succession
// over one Folder act as two launches of the program. The app is declared last and so destroyed
// first, before the main thread, runtime and host it was built on; the Folder must outlive them
// all.
struct Launch {
  Folder& folder;
  // Stands in for the real exit and restart, recording them while the test carries on.
  std::shared_ptr<FakeProcessControl> process = std::make_shared<FakeProcessControl>();
  LoopMainThread main;
  TaskRuntime runtime{1, 1};
  DialogHost host;
  std::unique_ptr<App> app;

  explicit Launch(Folder& f, bool with_plugin = true) : folder(f) {
    main.drain();  // this thread is the main thread
    host.add_window("main");
    Builder builder(AppIdentity{"Kestrin", "1.9.0", "app.kestrin.desktop"}, f.folders());
    if (with_plugin) {
      // The process id is fixed, so launch ids end in -4242.
      builder.plugin(recovery_plugin(
          {.fs = f.fs, .clock = f.clock, .process = process, .web_paths = {}, .pid = 4242}));
    }
    CommandTable table;
    // Commands are registered with or without the plugin, which is what allows calling them when
    // there is no recovery runtime behind them.
    for (auto& c : recovery_commands()) table.add(std::move(c));
    builder.commands(std::move(table));
    app = builder.build(main, runtime, host);
  }
  // The body runs before any member is destroyed, so the tasks are stopped while the app and the
  // host still exist.
  ~Launch() { runtime.shutdown(); }

  // The responder refers to a local variable, so a command has to answer before invoke returns.
  // One that does not is recorded as a failure and turned into an error response.
  Response call(const std::string& command, Json args = Json::object()) {
    std::optional<Response> out;
    app->invoke(Invocation{command, std::move(args), std::nullopt, "main"},
                Responder([&](Response r) { out = std::move(r); }));
    EXPECT_TRUE(out) << command << " answers on the main thread at once";
    return out ? *out : Response::error("no answer");
  }
  void terminate() { app->web_content_terminated("main"); }
  // Use only on a launch built with the plugin, which is what puts this state into the context.
  RecoveryRuntime& rt() { return app->context().state<RecoveryRuntime>(); }
};

// --- Epochs --------------------------------------------------------------------------------

struct Step {
  // kTerminate ends the web process, kAdvance moves the fake clock, and kSettle sends the command
  // that marks the launch healthy.
  enum Kind { kTerminate, kAdvance, kSettle } kind;
  std::chrono::milliseconds by{0};
};
Step terminate() {
  return {Step::kTerminate};
}
Step after(std::chrono::milliseconds d) {
  return {Step::kAdvance, d};
}
Step settle() {
  return {Step::kSettle};
}

struct EpochCase {
  std::string name;
  std::vector<Step> steps;
  int reloads;
  int dialogs;
};
void PrintTo(const EpochCase& c, std::ostream* os) {
  *os << c.name;
}

class Epochs : public ::testing::TestWithParam<EpochCase> {};

// No dialog is answered during the steps, so one that has opened stays open to the end, and both
// counts are totals for the whole run.
TEST_P(Epochs, SpendOneSilentReloadEach) {
  const auto& c = GetParam();
  Folder folder;
  Launch launch(folder);
  for (const auto& step : c.steps) {
    switch (step.kind) {
      case Step::kTerminate:
        launch.terminate();
        break;
      case Step::kAdvance:
        folder.clock->advance(step.by);
        break;
      case Step::kSettle:
        launch.call("report_startup_hazards_settled");
        break;
    }
  }
  EXPECT_EQ(launch.host.reloads(), c.reloads);
  EXPECT_EQ(launch.host.shown.size(), static_cast<std::size_t>(c.dialogs));
}

// Until the healthy mark the launch is one epoch however long it lasts, so a second termination
// after ten minutes still opens a dialog. After the mark a new epoch needs more than 30 s since
// the last reload: exactly 30 s escalates, 30001 ms reloads. In the last case three terminations
// make one reload, one dialog and one that is merely counted.
INSTANTIATE_TEST_SUITE_P(
    Cases, Epochs,
    ::testing::Values(
        EpochCase{"FirstTerminationReloads", {terminate()}, 1, 0},
        EpochCase{
            "BeforeHealthyTheLaunchIsOneEpoch", {terminate(), after(10min), terminate()}, 1, 1},
        EpochCase{"HealthyAnd31sApartReloadEachTime",
                  {settle(), terminate(), after(31s), terminate(), after(31s), terminate()},
                  3,
                  0},
        EpochCase{
            "Healthy30sApartEscalates", {settle(), terminate(), after(30s), terminate()}, 1, 1},
        EpochCase{"HealthyJustOver30sReloads",
                  {settle(), terminate(), after(30001ms), terminate()},
                  2,
                  0},
        EpochCase{"HealthyMarkAfterTheFirstReloadOpensANewEpoch",
                  {terminate(), settle(), after(31s), terminate()},
                  2,
                  0},
        EpochCase{"ThirdTerminationDuringTheDialogIsOnlyCounted",
                  {terminate(), terminate(), terminate()},
                  1,
                  1}),
    [](const auto& info) { return info.param.name; });

// --- Termination records and the dialog chosen ----------------------------------------------

TEST(Termination, RecordsTheCountAndTheLastPhase) {
  Folder folder;
  Launch launch(folder);
  LogCapture logs{log::Level::kTrace};
  // Page loads and reported phases write to the same last phase and the newest wins:
  // pageload.started, then pageload.finished, then main.started.
  launch.app->page_load({PageLoad::Phase::kStarted, "main", "kestrin://localhost/"});
  launch.app->page_load({PageLoad::Phase::kFinished, "main", "kestrin://localhost/"});
  launch.call("report_startup_phase", {{"phase", "main.started"}});
  // Moves the clock away from the launch time, so the check on updated_at_secs shows that the
  // termination stamped the record.
  folder.clock->advance(5s);
  launch.terminate();

  auto record = folder.record();
  EXPECT_EQ(record.terminations, 1u);
  EXPECT_EQ(record.last_phase, "main.started");
  EXPECT_EQ(record.updated_at_secs, folder.clock->unix_seconds());
  // The list is complete, so the page loads and the phase report before the termination must not
  // have logged anything.
  EXPECT_THAT(logs.texts(),
              ::testing::ElementsAre(
                  "ERROR [recovery] WebContent process terminated (last phase: 'main.started')",
                  "WARN [recovery] reloading webview (one silent reload per epoch)"));

  // A page load after the reload replaces the reported phase again, so the second termination
  // blames the newer event.
  launch.app->page_load({PageLoad::Phase::kStarted, "main", "kestrin://localhost/"});
  launch.terminate();
  record = folder.record();
  EXPECT_EQ(record.terminations, 2u);
  EXPECT_EQ(record.last_phase, "pageload.started");
}

TEST(Termination, AfterTheHealthyMarkANewRecordIsStarted) {
  Folder folder;
  Launch launch(folder);
  launch.terminate();
  // Deletes the record, so the next termination finds no file to update and has to start one.
  launch.call("report_startup_hazards_settled");
  EXPECT_FALSE(fs::exists(folder.incident()));
  launch.app->page_load({PageLoad::Phase::kFinished, "main", "kestrin://localhost/"});
  // 60 s is beyond the 30 s limit, so this termination opens a new epoch and gets a silent reload.
  folder.clock->advance(60s);
  launch.terminate();

  auto record = folder.record();
  EXPECT_EQ(record.state, P::kStarting);
  // The count lives in the runtime and outlasts the deleted file, so the new record says 2, not 1.
  EXPECT_EQ(record.terminations, 2u);
  EXPECT_EQ(record.last_phase, "pageload.finished");
  // The id is built from the clock as it stands now, 60 s after the launch, and not from the
  // moment the program started.
  EXPECT_EQ(record.launch_id, std::to_string(folder.clock->unix_seconds()) + "-4242");
}

TEST(Termination, OneDuringAnOpenDialogIsCountedInTheRecordOnly) {
  Folder folder;
  Launch launch(folder);
  launch.terminate();
  launch.terminate();
  launch.terminate();
  // The first is reloaded, the second opens the dialog, and the third finds it unanswered: it
  // raises the count but neither reloads nor stacks another dialog.
  EXPECT_EQ(folder.record().terminations, 3u);
  EXPECT_EQ(launch.host.shown.size(), 1u);
  EXPECT_EQ(launch.host.reloads(), 1);
  EXPECT_TRUE(launch.process->exits.empty());
}

TEST(Termination, AnUnreadableRecordIsLeftAlone) {
  Folder folder;
  Launch launch(folder);
  // Damaged only after the launch, because building the app writes a good record over whatever was
  // there.
  spit(folder.incident(), "damaged");
  launch.terminate();
  launch.terminate();
  EXPECT_EQ(slurp(folder.incident()), "damaged");
  ASSERT_EQ(launch.host.shown.size(), 1u);
  // The rung cannot be read from the damaged file, so the offer is the mildest one, that of rung
  // 0.
  EXPECT_EQ(launch.host.shown[0].message, kClearCachesMessage);
}

TEST(Termination, WithoutTheRuntimeTheWebviewIsReloaded) {
  Folder folder;
  Launch launch(folder, /*with_plugin=*/false);
  // The hook is called directly, since no plugin is there to connect it. Without the runtime there
  // are no epochs to spend, so two terminations in a row are both reloaded.
  on_web_content_terminated(launch.app->context(), "main");
  on_web_content_terminated(launch.app->context(), "main");
  EXPECT_EQ(launch.host.reloads(), 2);
  EXPECT_FALSE(fs::exists(folder.incident()));
}

struct DialogCase {
  std::string name;
  // Empty means that no record exists before the launch, which then begins at rung 0.
  std::optional<std::pair<P, std::uint32_t>> previous;  // state and rung at launch
  std::string title;
  std::string_view message;
  MessageDialog::Kind kind;
  std::string confirm;
};
void PrintTo(const DialogCase& c, std::ostream* os) {
  *os << c.name;
}

class DialogChoice : public ::testing::TestWithParam<DialogCase> {};

// The first termination uses up the silent reload of the epoch; it takes the second to bring up a
// dialog. Rung 0 offers the cache clear, rung 1 the quarantine, and rung 2 has nothing left to
// offer but support.
TEST_P(DialogChoice, FollowsTheRungReached) {
  const auto& c = GetParam();
  Folder folder;
  if (c.previous) folder.write_record(c.previous->first, c.previous->second);
  Launch launch(folder);
  launch.terminate();
  launch.terminate();
  ASSERT_EQ(launch.host.shown.size(), 1u);
  const auto& d = launch.host.shown[0];
  EXPECT_EQ(d.title, c.title);
  EXPECT_EQ(d.message, c.message);
  EXPECT_EQ(d.kind, c.kind);
  EXPECT_EQ(d.ok_label, c.confirm);
  EXPECT_EQ(d.cancel_label, "Quit");
  EXPECT_TRUE(launch.rt().dialog_open);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DialogChoice,
    ::testing::Values(DialogCase{"NoRecordYet", std::nullopt, "Kestrin needs to restart",
                                 kClearCachesMessage, MessageDialog::Kind::kWarning,
                                 "Reset and restart"},
                      DialogCase{"AfterCachesWereCleared", std::pair{P::kStarting, 1u},
                                 "Kestrin needs to restart", kQuarantineMessage,
                                 MessageDialog::Kind::kWarning, "Reset and restart"},
                      DialogCase{"AfterQuarantine", std::pair{P::kStarting, 2u},
                                 "Kestrin needs help", kSupportMessage, MessageDialog::Kind::kError,
                                 "Restart anyway"}),
    [](const auto& info) { return info.param.name; });

TEST(SupportMode, EveryTerminationGoesStraightToTheSupportDialog) {
  Folder folder;
  // The termination count of 1 makes no difference: a record in support keeps the next launch in
  // support.
  folder.write_record(P::kSupport, 2, 1);
  Launch launch(folder);
  ASSERT_TRUE(launch.rt().support_mode);
  launch.terminate();
  EXPECT_EQ(launch.host.reloads(), 0);
  ASSERT_EQ(launch.host.shown.size(), 1u);
  EXPECT_EQ(launch.host.shown[0].title, "Kestrin needs help");
  // Support mode bypasses the epoch altogether, so its silent reload is not even counted as spent.
  EXPECT_EQ(launch.rt().silent_reloads, 0u);

  // The fake process records the exit and returns, which lets the test go on as if the program
  // were still running.
  launch.host.answer(false);
  EXPECT_THAT(launch.process->exits, ::testing::ElementsAre(0));
  // Closing has to reset this flag; while it is set, the termination below would only be counted.
  EXPECT_FALSE(launch.rt().dialog_open);
  launch.terminate();
  EXPECT_EQ(launch.host.shown.size(), 2u);
  launch.host.answer(true);
  EXPECT_EQ(launch.process->restarts, 1);
}

TEST(SupportMode, TheSupportDialogMarksTheRecord) {
  Folder folder;
  // Rung 2 with no terminations does not put the launch itself into support; the second
  // termination below does.
  folder.write_record(P::kStarting, 2);
  Launch launch(folder);
  launch.terminate();
  launch.terminate();
  EXPECT_TRUE(launch.rt().support_mode);
  // The state has to reach the disk, not just the runtime, because the next launch decides from
  // the record whether it starts in support.
  EXPECT_EQ(folder.record().state, P::kSupport);
}

// --- Answers ----------------------------------------------------------------------------------

TEST(HealDialog, QuitExitsAndWritesNothingMore) {
  Folder folder;
  Launch launch(folder);
  launch.terminate();
  launch.terminate();
  // Taken while the dialog is open, so it already holds both terminations. Quitting leaves them
  // there, and the next launch counts this one as unhealthy.
  auto before = slurp(folder.incident());
  launch.host.answer(false);
  EXPECT_THAT(launch.process->exits, ::testing::ElementsAre(0));
  EXPECT_EQ(launch.process->restarts, 0);
  EXPECT_EQ(slurp(folder.incident()), before);
  EXPECT_FALSE(launch.rt().dialog_open);
}

TEST(HealDialog, ResetAndRestartHealsAtTheNextLaunchAndReportsItOnce) {
  Folder folder;
  spit(folder.web_cache() / "entry", "cached");
  {
    // The scope ends the first launch before the second is built, as a real restart would.
    Launch launch(folder);
    launch.terminate();
    launch.terminate();
    launch.host.answer(true);
    EXPECT_EQ(launch.process->restarts, 1);
    // The answer is merely noted in the record: the action waits for the next launch, which can
    // apply it before the engine has the folders in use.
    auto record = folder.record();
    EXPECT_EQ(record.state, P::kRecoveryPending);
    EXPECT_EQ(record.pending_action, "clear_caches");
    EXPECT_TRUE(fs::exists(folder.web_cache()));  // nothing healed while the engine runs
  }
  // Building the second launch runs the ladder, which finds the pending action and clears the
  // caches before anything else here happens.
  Launch next(folder);
  EXPECT_FALSE(fs::exists(folder.web_cache()));
  EXPECT_EQ(folder.record().state, P::kRecovering);
  EXPECT_EQ(folder.record().heal_rung, 1u);
  // Taking the report also removes it, so the second call answers null and the user is told once.
  // The comparison is on JSON values, so the order of the keys does not matter.
  EXPECT_EQ(next.call("take_recovery_report").value(),
            Json::parse(R"({"healRung":1,"outcome":"caches_cleared","phaseSchemaVersion":1})"));
  EXPECT_EQ(next.call("take_recovery_report").value(), Json(nullptr));

  // Still failing after the clear: the next offer is the quarantine.
  next.terminate();
  // The new launch had its own silent reload for the first termination; this second one brings up
  // the dialog, now chosen from rung 1.
  next.terminate();
  ASSERT_EQ(next.host.shown.size(), 1u);
  EXPECT_EQ(next.host.shown[0].message, kQuarantineMessage);
  next.host.answer(true);
  EXPECT_EQ(folder.record().pending_action, "quarantine");
}

struct UnsavedCase {
  std::string name;
  // Called while the dialog is open, after the launch and both terminations have stored their
  // record normally. Only saving the answer is affected.
  std::function<void(Folder&)> break_saving;
};
void PrintTo(const UnsavedCase& c, std::ostream* os) {
  *os << c.name;
}

class UnsavedReset : public ::testing::TestWithParam<UnsavedCase> {};

// A reset the next launch would never see is applied before the restart instead.
TEST_P(UnsavedReset, ClearsTheCachesBeforeRestarting) {
  Folder folder;
  spit(folder.web_cache() / "entry", "cached");
  Launch launch(folder);
  launch.terminate();
  launch.terminate();
  GetParam().break_saving(folder);
  launch.host.answer(true);
  // The caches are gone within the same launch, unlike in the normal path, where they stay until
  // the next one starts.
  EXPECT_FALSE(fs::exists(folder.web_cache()));
  EXPECT_EQ(launch.process->restarts, 1);
  // Still just the first dialog: an unsaved answer that could be applied directly does not bother
  // the user again.
  EXPECT_EQ(launch.host.shown.size(), 1u);
}

// Three ways to lose the answer: the write fails, the record cannot be read for updating, or the
// record has vanished. In each the next launch would find no pending action.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnsavedReset,
    ::testing::Values(UnsavedCase{"RecordCannotBeWritten",
                                  [](Folder& f) {
                                    // No count is given, so repeated attempts to store the record
                                    // fail as well.
                                    f.fs->fail(Op::kWrite,
                                               f.dir.path / "data" / ".launch-incident.json.tmp",
                                               std::errc::no_space_on_device);
                                  }},
                      UnsavedCase{"RecordUnreadable", [](Folder& f) { spit(f.incident(), "{"); }},
                      UnsavedCase{"RecordGone", [](Folder& f) { fs::remove(f.incident()); }}),
    [](const auto& info) { return info.param.name; });

TEST(HealDialog, AnUnsavedQuarantineMovesTheDataBeforeRestarting) {
  Folder folder;
  spit(folder.web_data() / "localstorage" / "db", "stored");
  // Rung 1 makes the dialog offer the quarantine rather than the cache clear.
  folder.write_record(P::kStarting, 1);
  Launch launch(folder);
  launch.terminate();
  launch.terminate();
  // The fault is tied to the record's temp file, so the rename that moves the web data folder
  // still works. Here the record fails at its last step, after the temp file was written.
  folder.fs->fail(Op::kRename, folder.dir.path / "data" / ".launch-incident.json.tmp",
                  std::errc::io_error);
  launch.host.answer(true);
  EXPECT_FALSE(fs::exists(folder.web_data()));
  // The folder name follows the same pattern as a quarantine done at launch, with the clock's
  // current second at the end.
  auto moved = folder.dir.path / "data" / "webkit-quarantine" /
               ("websitedata-" + std::to_string(folder.clock->unix_seconds())) / "localstorage" /
               "db";
  EXPECT_EQ(slurp(moved), "stored");
  EXPECT_EQ(launch.process->restarts, 1);
}

TEST(HealDialog, AnUnsavedResetThatCannotBeAppliedTurnsToSupport) {
  Folder folder;
  spit(folder.web_cache() / "entry", "cached");
  Launch launch(folder);
  launch.terminate();
  launch.terminate();
  // Both ways out are blocked: the answer cannot be saved for the next launch, and the direct
  // clear fails too.
  folder.fs->fail(Op::kWrite, folder.dir.path / "data" / ".launch-incident.json.tmp",
                  std::errc::no_space_on_device);
  folder.fs->fail(Op::kRemoveAll, folder.web_cache(), std::errc::permission_denied);
  launch.host.answer(true);
  // Restarting would bring back the same trouble with nothing changed, so the support dialog opens
  // instead, from inside the callback of the first one.
  EXPECT_EQ(launch.process->restarts, 0);
  ASSERT_EQ(launch.host.shown.size(), 2u);
  EXPECT_EQ(launch.host.shown[1].title, "Kestrin needs help");
  EXPECT_TRUE(launch.rt().support_mode);
  // Restarting from the support dialog goes ahead although the record still cannot be written, as
  // neither fault has a count.
  launch.host.answer(true);
  EXPECT_EQ(launch.process->restarts, 1);
}

// --- Commands ---------------------------------------------------------------------------------

struct PhaseCase {
  std::string name;
  std::string phase;
  bool stored;
};
void PrintTo(const PhaseCase& c, std::ostream* os) {
  *os << c.name;
}

class Phases : public ::testing::TestWithParam<PhaseCase> {};

TEST_P(Phases, OnlyNamesOfTheAllowedCharactersAreStored) {
  const auto& c = GetParam();
  Folder folder;
  Launch launch(folder);
  // Stores a known phase first, so a refused name can be told apart: the earlier phase stays. The
  // refusal is silent, with the same null answer as a success.
  launch.call("report_startup_phase", {{"phase", "before"}});
  auto answer = launch.call("report_startup_phase", {{"phase", c.phase}});
  EXPECT_FALSE(answer.is_error());
  EXPECT_EQ(answer.value(), Json(nullptr));
  EXPECT_EQ(launch.rt().phase(), c.stored ? c.phase : "before");
}

// The limit is 64 characters, and an empty name is accepted. Letters in both cases, digits, dots
// and hyphens pass; an underscore, a space, a newline or a byte outside ASCII makes the whole name
// refused, not trimmed.
INSTANTIATE_TEST_SUITE_P(
    Cases, Phases,
    ::testing::Values(PhaseCase{"SixtyFourCharacters", std::string(64, 'a'), true},
                      PhaseCase{"SixtyFiveCharacters", std::string(65, 'a'), false},
                      PhaseCase{"MigrationPhase", "migration.missing-sounds.scan", true},
                      PhaseCase{"Empty", "", true}, PhaseCase{"Digits", "Frame.2", true},
                      PhaseCase{"Underscore", "main_started", false},
                      PhaseCase{"Space", "main started", false},
                      PhaseCase{"NonAscii", "main.st\xC3\xA4rted", false},
                      PhaseCase{"Newline", "main\n", false}),
    [](const auto& info) { return info.param.name; });

TEST(Commands, APhaseMustBeGivenAsText) {
  Folder folder;
  Launch launch(folder);
  // An absent or non-text phase is an error from reading the arguments, in contrast to text with
  // refused characters, which is quietly ignored.
  auto missing = launch.call("report_startup_phase");
  ASSERT_TRUE(missing.is_error());
  EXPECT_EQ(missing.value(),
            "invalid args `phase` for command `report_startup_phase`: command "
            "report_startup_phase missing required key phase");
  auto number = launch.call("report_startup_phase", {{"phase", 5}});
  ASSERT_TRUE(number.is_error());
  EXPECT_THAT(number.value().get<std::string>(), ::testing::HasSubstr("expected a string"));
}

TEST(Commands, HazardsSettledMarksHealthyDeletesTheRecordAndLogsEachTime) {
  Folder folder;
  Launch launch(folder);
  // The launch itself writes a record, so there is one to delete before any termination has
  // happened.
  ASSERT_TRUE(fs::exists(folder.incident()));
  LogCapture logs{log::Level::kTrace};
  EXPECT_EQ(launch.call("report_startup_hazards_settled").value(), Json(nullptr));
  EXPECT_TRUE(launch.rt().healthy);
  EXPECT_FALSE(fs::exists(folder.incident()));
  // The record is already gone by now. The command must cope with that, answer null again and log
  // its line a second time.
  EXPECT_EQ(launch.call("report_startup_hazards_settled").value(), Json(nullptr));
  EXPECT_THAT(logs.texts(), ::testing::ElementsAre(
                                "INFO [recovery] startup hazards settled; launch marked healthy",
                                "INFO [recovery] startup hazards settled; launch marked healthy"));
}

// Each command finds no recovery state and answers null instead of an error, so a caller need not
// know whether recovery is in use.
TEST(Commands, WithoutTheRuntimeAllThreeAnswerNull) {
  Folder folder;
  Launch launch(folder, /*with_plugin=*/false);
  EXPECT_EQ(launch.call("report_startup_phase", {{"phase", "main.started"}}).value(),
            Json(nullptr));
  EXPECT_EQ(launch.call("report_startup_hazards_settled").value(), Json(nullptr));
  EXPECT_EQ(launch.call("take_recovery_report").value(), Json(nullptr));
}

TEST(Commands, ALaunchWithoutAHealHasNoReport) {
  Folder folder;
  Launch launch(folder);
  // Null is the same answer as the one given after a report has been taken or without the runtime.
  EXPECT_EQ(launch.call("take_recovery_report").value(), Json(nullptr));
}

TEST(Setup, FailsWithoutADataFolder) {
  LoopMainThread main;
  main.drain();
  TaskRuntime runtime{1, 1};
  kestrin::testing::FakeHost host;
  // Only the home folder is filled in. With the data folder left empty there is no place for the
  // record, and the plugin's setup makes build throw.
  AppFolders folders;
  folders.home = "/home/someone";
  Builder builder(AppIdentity{"Kestrin", "1.9.0", "app.kestrin.desktop"}, folders);
  builder.plugin(recovery_plugin());
  EXPECT_THROW(builder.build(main, runtime, host), std::runtime_error);
  // Shut down by hand, because no Launch is there whose destructor would do it.
  runtime.shutdown();
}

TEST(ProcessControlSeam, RestartFromTheContextSetsTheRequestAndExits) {
  LoopMainThread main;
  TaskRuntime runtime{1, 1};
  kestrin::testing::FakeHost host;
  AppContext ctx({"Kestrin", "1.9.0", "app.kestrin.desktop"}, {}, main, runtime, host);
  std::vector<int> exits;
  // The handler collects exit codes instead of ending the process, so the test survives both
  // calls.
  ctx.set_exit_handler([&](int code) { exits.push_back(code); });
  auto control = make_context_process_control(ctx);
  control->exit(3);
  // Checked between the two calls, because a plain exit must leave the request unset; after
  // restart() it could no longer be told who set it.
  EXPECT_FALSE(ctx.restart_requested());
  control->restart();
  // A restart passes through the same exit handler with code 0, and the request flag is what sets
  // it apart from an ordinary exit.
  EXPECT_THAT(exits, ::testing::ElementsAre(3, 0));
  EXPECT_TRUE(ctx.restart_requested());
  runtime.shutdown();
}

}  // namespace
}  // namespace kestrin::recovery
