// The crash harness through the commands: the flows that take content into the bin, stopped at
// every change they make to the disk (as the process stopping and as the power failing), then the
// library reopened and checked.

#include <gtest/gtest.h>

#include "lib/library/names.h"
#include "plugins/library/tests/harness.h"
#include "tests/crash_harness.h"

namespace kestrin::library_plugin {
namespace {

using library::testing::check_library_invariants;
using library::testing::slurp;
using library::testing::spit;
using testing::code_of;
using testing::FakeClock;
using testing::Harness;
using testing::TempDir;
namespace sfs = std::filesystem;

// One crash scenario for run_flow, which calls `setup` and `run` again on a fresh library for each
// stop, so the lambdas must bear repetition. `check` gets no Harness: by then the application is
// gone and only the reopened library and the data folder remain.
struct Flow {
  std::string name;
  // Prepares the library through the commands (not counted).
  std::function<void(Harness&)> setup;
  // The commands under test; their answers are ignored (they fail when the stop hits).
  std::function<void(Harness&)> run;
  // Checks after the reopen (`completed`: the run ended before the stop).
  std::function<void(library::Library&, const sfs::path& data, bool completed)> check;
};

// `changes` counts the disk changes made by the flow's `run` alone, and `completed` is false once
// the fault has tripped.
struct Run {
  std::uint64_t changes = 0;
  bool completed = false;
};

// One run on a fresh library in `dir`, stopped from change `stop` on (none: not stopped); with
// `power_loss`, only what was flushed survives the stop.
Run run_once(const Flow& flow, const TempDir& dir, const FakeClock& clock,
             std::optional<std::uint64_t> stop, bool power_loss = false) {
  // Shared with the Builder but kept here as well, because lose_power is called after the
  // application is destroyed.
  auto fault = std::make_shared<fs::FaultFs>();
  fault->skip_device_flushes();
  Run out;
  {
    // The inner scope ends the application before power is cut and before run_flow reopens the
    // folder. Its library and data folders lie in the caller's `dir`, so they outlive the harness.
    Harness h(
        [&](Builder& b) {
          b.root = dir.path / "library";
          b.clock = clock.clock();
          b.fs = fault;
        },
        dir.path / "data");
    h.register_sample_kind();
    flow.setup(h);
    // Setup has already written to the disk; resetting here makes the stop numbers and the total
    // refer to the flow's own commands.
    fault->reset_count();
    if (stop) fault->crash_at(*stop);
    if (power_loss) fault->record_for_power_loss();
    flow.run(h);
    // Read while the harness still lives, so that nothing done during teardown enters the count or
    // the verdict.
    out.changes = fault->mutations();
    out.completed = !fault->tripped();
  }
  if (power_loss) fault->lose_power();
  return out;
}

// Measures the flow once without a stop, then replays it from scratch for each stop point in both
// failure modes. After each stop it reopens the library, checks it, collects garbage, checks again
// and reopens once more.
void run_flow(const Flow& flow) {
  FakeClock clock;
  std::uint64_t total = 0;
  {
    TempDir dir;
    Run r = run_once(flow, dir, clock, std::nullopt);
    ASSERT_TRUE(r.completed);
    total = r.changes;
  }
  // The flows ignore their commands' answers, so a command refused at the start would go
  // unnoticed; a run without changes shows that nothing was exercised.
  ASSERT_GT(total, 0u);
  std::uint64_t settled = 0;
  // Walks the stop points twice, first as process stops and then as power losses. With a total of
  // 3, runs 0 to 3 give k = 0 to 3 as process stops, and runs 4 to 7 give k = 0 to 3 again with
  // power loss.
  for (std::uint64_t run = 0; run <= 2 * total + 1; ++run) {
    const std::uint64_t k = run % (total + 1);
    const bool power_loss = run > total;
    const std::string where = flow.name + (power_loss ? ", power loss" : ", process stop") +
                              " at change " + std::to_string(k) + " of " + std::to_string(total);
    SCOPED_TRACE(where);
    TempDir dir;
    Run r = run_once(flow, dir, clock, k, power_loss);
    // The reopen isn't given the FaultFs, so recovery works on what the stop left without being
    // stopped itself.
    auto lib =
        library::testing::must_open(dir.path / "library", library::testing::test_options(clock));
    ASSERT_TRUE(lib);
    // Counts the stops that left recovery something to report; the total is asserted after the
    // loop.
    if (!lib->open_report().recovered.empty()) ++settled;
    check_library_invariants(*lib, dir.path / "library", where);
    // Runs before gc, so the flow judges what the reopen alone brought back.
    flow.check(*lib, dir.path / "data", r.completed);
    ASSERT_TRUE(lib->gc());
    check_library_invariants(*lib, dir.path / "library", where + ", after gc");
    // The first instance must be released before the same folder is opened again. The second open
    // then has to find nothing to recover, which shows that the first recovery finished its work
    // on disk.
    lib.reset();
    lib = library::testing::must_open(dir.path / "library", library::testing::test_options(clock));
    EXPECT_TRUE(lib->open_report().recovered.empty());
  }
  // If no stop left work for recovery, the sweep would pass without testing it.
  EXPECT_GT(settled, 0u);
  std::printf("[ crash    ] %s through the commands: %llu stops, %llu settled at reopen\n",
              flow.name.c_str(), static_cast<unsigned long long>(2 * (total + 1)),
              static_cast<unsigned long long>(settled));
}

// A moved file is never lost: at its source, beside it as a "(restored)" copy, or in the bin.
void check_moved(library::Library& lib, const sfs::path& source, std::string_view content) {
  // Compares the content too, since a file that merely exists could be cut short.
  if (sfs::exists(source) && slurp(source) == content) return;
  // For a source named take.wav the stem is "take", so any neighbour whose name starts with "take
  // (restored" and holds the same bytes counts as the surviving copy.
  const auto [stem, ext] = library::split_extension(source.filename().string());
  for (const auto& name : library::testing::names_in(source.parent_path()))
    if (name.starts_with(stem + " (restored") && slurp(source.parent_path() / name) == content)
      return;
  // The bin is searched by content hash rather than by name, in every member of every entry.
  const std::string hash = library::testing::sha256_text(content);
  for (const auto& e : lib.recycle_list())
    for (const auto& m : e.members())
      if (m.hash == hash) return;
  ADD_FAILURE() << "the content of " << source << " is gone";
}

// Builds one request member; `source` is either {"staged": upload id} or {"move": absolute path}.
Json member(const std::string& path, Json source) {
  return {{"path", path}, {"role", ""}, {"source", std::move(source)}};
}

TEST(CommandCrash, KeepingADeviceCapture) {
  // Each run stages its own upload in its own library. The lambdas copy the pointer, so the id
  // that setup writes is the one `run` reads.
  auto upload = std::make_shared<std::string>();
  run_flow({"capture", [=](Harness& h) { *upload = h.stage("device sound"); },
            [=](Harness& h) {
              (void)h.call("recycle_capture",
                           {{"request",
                             {{"kind", "ep:sample"},
                              {"name", "Kick"},
                              {"deviceInstanceId", "unassigned"},
                              {"restoreTarget", {{"slot", "3"}}},
                              {"members", {member("kick.wav", {{"staged", *upload}})}}}}});
            },
            [](library::Library& lib, const sfs::path&, bool completed) {
              const auto bin = lib.recycle_list();
              // A stopped capture may be absent or present once; a second entry would mean that
              // recovery repeated it.
              EXPECT_LE(bin.size(), 1u);
              if (completed) {
                EXPECT_EQ(bin.size(), 1u);
              }
              bool committed = false;
              for (const auto& op : lib.journal_list(false))
                committed |= op.kind == library::OpKind::kCapture &&
                             op.state == library::OpState::kCommitted;
              // The journal and the bin must agree in both directions: no committed capture
              // without its entry, and no entry without a committed capture.
              EXPECT_EQ(committed, bin.size() == 1);
            }});
}

TEST(CommandCrash, PuttingAProjectIntoTheBin) {
  auto notes = std::make_shared<std::string>();
  run_flow({"app item",
            [=](Harness& h) {
              ASSERT_TRUE(add_project_library(h.app->context()));
              spit(h.data() / "project-library" / "p1" / "project.json", "{\"bpm\":120}");
              *notes = h.stage("notes");
            },
            [=](Harness& h) {
              // Mixes a moved file with a staged one in a single entry. The move is the risky
              // half, because it takes away the original.
              const auto folder = h.data() / "project-library" / "p1";
              (void)h.call(
                  "recycle_put_app_item",
                  {{"request",
                    {{"kind", "ep:sample"},
                     {"name", "Song"},
                     {"origin", {{"appStore", "projects"}, {"recordId", "p1"}}},
                     {"members",
                      {member("project.json", {{"move", (folder / "project.json").string()}}),
                       member("notes.txt", {{"staged", *notes}})}}}}});
            },
            [](library::Library& lib, const sfs::path& data, bool completed) {
              // Only the data folder is made canonical: the source itself may already have been
              // moved, and canonical fails on a path that doesn't exist.
              const auto source = sfs::canonical(data) / "project-library" / "p1" / "project.json";
              check_moved(lib, source, "{\"bpm\":120}");
              if (completed) {
                EXPECT_EQ(lib.recycle_list().size(), 1u);
                EXPECT_FALSE(sfs::exists(source));
              }
            }});
}

TEST(CommandCrash, ImportingTheOlderBin) {
  auto loop = std::make_shared<std::string>();
  run_flow({"legacy import",
            [=](Harness& h) {
              ASSERT_TRUE(add_project_library(h.app->context()));
              spit(h.data() / "project-library" / "take.wav", "take");
              *loop = h.stage("loop");
            },
            [=](Harness& h) {
              const auto take = h.data() / "project-library" / "take.wav";
              // Both entries start from these fields; the second then replaces the type and adds
              // its device fields.
              Json base = {{"kind", "ep:sample"},
                           {"deletedAt", 1},
                           {"type", "app-item"},
                           {"origin", {{"appStore", "projects"}, {"recordId", "t"}}}};
              Json a = base;
              a["legacyKey"] = "old-1";
              a["name"] = "Take";
              a["members"] = {member("take.wav", {{"move", take.string()}})};
              Json b = base;
              b["legacyKey"] = "old-2";
              b["name"] = "Loop";
              b["type"] = "device-capture";
              b["deviceInstanceId"] = "unassigned";
              b["restoreTarget"] = {{"locator", "loop.pcm"}};
              b["members"] = {member("loop.wav", {{"staged", *loop}})};
              (void)h.call("recycle_import_legacy", {{"entries", {a, b}}});
            },
            [](library::Library& lib, const sfs::path& data, bool completed) {
              check_moved(lib, sfs::canonical(data) / "project-library" / "take.wav", "take");
              std::set<std::string> keys;
              for (const auto& e : lib.recycle_list()) {
                // Ends the check before the empty key would be dereferenced below.
                ASSERT_TRUE(e.legacy_key);
                // insert reports false for a key already seen, so a stop between the two entries
                // may leave one of them but not the same one twice.
                EXPECT_TRUE(keys.insert(*e.legacy_key).second) << "two entries for one key";
              }
              if (completed) {
                EXPECT_EQ(keys.size(), 2u);
              }
            }});
}

}  // namespace
}  // namespace kestrin::library_plugin
