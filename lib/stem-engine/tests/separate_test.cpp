/*
 * Runs separation jobs from request to finished folder, with a scripted backend in place of real
 * separation, and checks what each leaves behind. JobBench holds the engine context; its run calls
 * separate, which checks the request, claims a place in the job table, prepares the source, runs
 * the backend and writes the manifest. The tests then look at the returned text, the job folder
 * and the table, since an entry left behind would make later jobs busy. Tests with a second thread
 * hold the backend or the table's lock to bring both sides to a known point before they go on.
 */
#include "lib/stem-engine/separate.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "lib/stem-engine/errors.h"
#include "lib/stem-engine/install.h"
#include "lib/stem-engine/tests/encoded_audio.h"
#include "lib/stem-engine/tests/stem_writer.h"
#include "lib/stem-models/testing/packs.h"
#include "lib/stem-models/testing/test_catalogue.h"
#include "lib/stem-models/validation.h"
#include "platform/core/testing/forwarding_fs.h"
#include "platform/core/testing/log_capture.h"
#include "platform/core/testing/temp_dir.h"

namespace vantorel_stem_engine {
namespace {

namespace sm = vantorel_stem_models;
namespace stdfs = std::filesystem;
using kestrin::testing::slurp;

// Filled by the engine's event callback, which can run on whichever thread the job runs on, hence
// the mutex. The callback holds its own shared pointer, so the list lives as long as the context
// that reports into it.
struct Events {
  std::mutex mu;
  std::vector<std::string> list;
};

// An engine over a temporary folder with the 4-stem pack installed and a 2-second source.
struct JobBench {
  // Declared first because source is built from it, and so destroyed last, after the context that
  // works in its folders.
  kestrin::testing::TempDir dir;
  std::shared_ptr<testing::StemWriter> backend = std::make_shared<testing::StemWriter>();
  std::shared_ptr<Events> events = std::make_shared<Events>();
  EngineContext c;
  stdfs::path source = dir / "song one.wav";

  JobBench() {
    c = EngineContext::with_backend(
        dir / "models", dir / "stems", dir / "inputs",
        [ev = events](const std::string& name, const kestrin::Json& p) {
          // A progress event is kept as its stage and percentage, such as "separating 51"; any
          // other event is kept as its bare name.
          std::lock_guard lock(ev->mu);
          ev->list.push_back(
              name == "stems://progress"
                  ? fmt::format("{} {}", p["stage"].get<std::string>(), p["pct"].get<int>())
                  : name);
        },
        backend,
        sm::testing::test_catalogue({10, std::string(64, 'a')}, {10, std::string(64, 'b')},
                                    {10, std::string(64, 'c')}),
        kestrin::fs::posix_fs());
    stdfs::create_directories(c.models_dir);
    // This is the one pack on disk, so a request that names the 6-stem model finds it known but
    // not installed.
    sm::testing::write_file(c.models_dir / "ggml-model-htdemucs-4s-f16.bin",
                            sm::testing::pack(sm::kMagic4Stems));
    // 88,200 frames at 44,100 per second make the 2 seconds the manifest test expects. EXPECT is
    // used because gtest's ASSERT macros return from the function, which a constructor does not
    // allow.
    EXPECT_EQ(testing::encode_audio(source, {"wav", "pcm_s16le", 44100, 2, 88200, {}}), "");
  }
  // Names no model and no selection. The fourth field is the model; the last two are the start and
  // end of a selection in seconds.
  SeparateRequest request(const std::string& id) const { return {source, id, {}, {}, {}, {}}; }
  // The timings let a test replace the sleep between polls while a claim waits for a cancelled job
  // to leave.
  std::expected<StemsManifest, std::string> run(const SeparateRequest& r,
                                                const ClaimTimings& t = {}) {
    return separate(c, r, nullptr, t);
  }
  bool table_empty() {
    // Jobs enter and leave the table on other threads, so even this look takes the lock.
    std::lock_guard lock(c.state->jobs_mu);
    return c.state->jobs.empty();
  }
};

// Compares whole files as text, so key order, indentation and the form of numbers (2.0, not 2) are
// part of the contract. The manifest gives full stem paths; the record gives bare file names, so
// it holds no path to its folder.
TEST(SeparationJob, WritesTheManifestAndTheRecordInTheirExactForm) {
  JobBench b;
  auto r = b.run(b.request("job-1"));
  ASSERT_TRUE(r) << r.error();
  const auto job = b.c.jobs_dir / "job-1";
  // Doubled braces stand for single ones in fmt::format, and {0} is the job folder.
  const std::string expected_manifest = fmt::format(R"({{
  "source_name": "song one.wav",
  "model": "htdemucs-4s",
  "duration_seconds": 2.0,
  "stems": [
    {{
      "key": "drums",
      "path": "{0}/target_0_drums.wav"
    }},
    {{
      "key": "bass",
      "path": "{0}/target_1_bass.wav"
    }},
    {{
      "key": "other",
      "path": "{0}/target_2_other.wav"
    }},
    {{
      "key": "vocals",
      "path": "{0}/target_3_vocals.wav"
    }}
  ]
}})",
                                                    job.string());
  EXPECT_EQ(slurp(job / "manifest.json"), expected_manifest);
  // Preparing takes 0 to 5 percent and separating 5 to 97, so a backend that is half done shows as
  // 5 + 0.5 * 92 = 51. Writing covers the rest up to 100.
  EXPECT_EQ(b.events->list,
            (std::vector<std::string>{"preparing 0", "preparing 1", "preparing 2", "preparing 3",
                                      "preparing 4", "preparing 5", "separating 5", "separating 51",
                                      "writing 97", "writing 100"}));
  EXPECT_TRUE(b.table_empty());

  // The completion time is fixed so the file can be compared exactly. No input states a bit depth,
  // and the record still says 16.
  SplitRecordInputs in{
      "job-1",
      "My Song",
      r->model,
      r->duration_seconds,
      std::nullopt,
      r->stems,
      std::nullopt,
      std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123))};
  // Comes after the job has returned and left the table; a job that is still in the table is not
  // recorded.
  record_split(b.c, in);
  EXPECT_EQ(slurp(job / "ks-recent-split.json"), R"({
  "version": 1,
  "jobId": "job-1",
  "sourceName": "My Song",
  "model": "htdemucs-4s",
  "durationSeconds": 2.0,
  "bitDepth": 16,
  "completedAt": 1700000000123,
  "stems": [
    {
      "key": "drums",
      "file": "target_0_drums.wav"
    },
    {
      "key": "bass",
      "file": "target_1_bass.wav"
    },
    {
      "key": "other",
      "file": "target_2_other.wav"
    },
    {
      "key": "vocals",
      "file": "target_3_vocals.wav"
    }
  ]
})");
}

TEST(SeparationJob, ManifestCarriesTheBackendsMemoryFallback) {
  JobBench b;
  b.backend->fallback = FewerThreads{4, 2};
  auto r = b.run(b.request("j"));
  ASSERT_TRUE(r) << r.error();
  const auto m = kestrin::Json::parse(slurp(b.c.jobs_dir / "j" / "manifest.json"));
  // The thread fallback carries its two counts, while the lean profile below has a kind alone.
  // With no fallback the key is left out, as the exact manifest in the test above shows.
  EXPECT_EQ(m["memory_fallback"].dump(), R"({"kind":"fewer_threads","requested":4,"used":2})");
  b.backend->fallback = LeanProfile{};
  ASSERT_TRUE(b.run(b.request("k")));
  EXPECT_EQ(
      kestrin::Json::parse(slurp(b.c.jobs_dir / "k" / "manifest.json"))["memory_fallback"].dump(),
      R"({"kind":"lean_profile"})");
}

// A refusal has to come before the job creates its folder or keeps a table entry, so both are
// checked after every case on the same bench.
TEST(SeparationJob, RefusedRequestsChangeNothing) {
  JobBench b;
  const auto missing = (b.dir / "nope.wav").string();
  struct Case {
    SeparateRequest request;
    std::string text;
    std::string code;
  };
  // The order of checks shows here: 10.0 to 10.5 lies past the end of the 2-second source, yet the
  // text is about its half-second length, so length is judged before the source is measured. A
  // folder given as source counts as not existing, and model names are matched with their case.
  const Case cases[] = {
      {{b.source, "bad id!", {}, {}, {}, {}}, "Invalid job id 'bad id!'", "invalid_request"},
      {{b.source, "a", {}, {}, 1.0, {}},
       "A selection needs both a start and an end",
       "invalid_request"},
      {{b.source, "a", {}, {}, 3.0, 2.0}, "The selection range is not valid", "invalid_request"},
      {{b.source, "a", {}, {}, -1.0, 2.0}, "The selection range is not valid", "invalid_request"},
      {{b.source, "a", {}, {}, 10.0, 10.5},
       "Select at least one second of audio to separate",
       "invalid_request"},
      {{missing, "a", {}, {}, {}, {}},
       fmt::format("Source file '{}' does not exist", missing),
       "invalid_request"},
      {{b.dir.path, "a", {}, {}, {}, {}},
       fmt::format("Source file '{}' does not exist", b.dir.path.string()),
       "invalid_request"},
      {{b.source, "a", {}, "HTDEMUCS-4S", {}, {}},
       "Unknown separation model 'HTDEMUCS-4S'",
       "unknown_model"},
      {{b.source, "a", {}, "htdemucs-6s", {}, {}},
       "The 6-Stem Splitter Pack isn't installed.",
       "model_not_installed"},
  };
  for (const auto& c : cases) {
    auto r = b.run(c.request);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.text);
    // The code is worked out from the error text alone, so rewording a message can change the code
    // a caller receives.
    EXPECT_EQ(error_code_for(r.error()), c.code) << c.text;
    EXPECT_TRUE(b.table_empty()) << c.text;
    EXPECT_FALSE(stdfs::exists(b.c.jobs_dir / "a")) << c.text;
  }
  // With no pack left and no model named, the text speaks of packs in general instead of one
  // missing model.
  stdfs::remove(b.c.models_dir / "ggml-model-htdemucs-4s-f16.bin");
  EXPECT_EQ(b.run(b.request("a")).error(), "No splitter pack is installed.");
  EXPECT_TRUE(b.table_empty());
}

TEST(SeparationJob, FailedJobsLeaveNoFolderAndNoTableEntry) {
  struct Case {
    const char* name;
    std::function<void(testing::StemWriter&)> set;
    std::string error;
  };
  // An empty error means the text is checked after the loop, because it contains the job's path.
  const Case cases[] = {
      {"backend error", [](auto& w) { w.result = std::unexpected("Stem separation failed (x)"); },
       "Stem separation failed (x)"},
      // A job that throws must still give its table entry back, or every later split is busy.
      {"backend throws", [](auto& w) { w.throws = true; },
       "Stem separation task failed: network exploded"},
      {"stems too small", [](auto& w) { w.stem_bytes = 1024; }, ""},
      {"preflight refuses", [](auto& w) { w.preflight_result = std::unexpected("low memory"); },
       "low memory"},
  };
  for (const auto& c : cases) {
    JobBench b;
    c.set(*b.backend);
    auto r = b.run(b.request("j"));
    ASSERT_FALSE(r) << c.name;
    if (!c.error.empty()) {
      EXPECT_EQ(r.error(), c.error) << c.name;
    }
    EXPECT_FALSE(stdfs::exists(b.c.jobs_dir / "j")) << c.name;
    EXPECT_TRUE(b.table_empty()) << c.name;
    // The backend is put back in order on the same bench. The next job then succeeds only if the
    // failed one really gave up its place.
    b.backend->result = {};
    b.backend->preflight_result = {};
    b.backend->throws = false;
    b.backend->stem_bytes = 2000;
    EXPECT_TRUE(b.run(b.request("next"))) << c.name;
  }
  JobBench b;
  // A stem file must be larger than 1024 bytes: 1024 fails and 1025 passes. The text ends after
  // the colon because the backend gave no message to add.
  b.backend->stem_bytes = 1024;
  EXPECT_EQ(b.run(b.request("j")).error(),
            fmt::format("Stem separation produced no usable 'drums' output ({}): ",
                        (b.c.jobs_dir / "j" / "target_0_drums.wav").string()));
  b.backend->stem_bytes = 1025;
  // Reuses the id "j", which works because the failed job's folder was removed; an id whose folder
  // exists is refused.
  EXPECT_TRUE(b.run(b.request("j")));
}

TEST(SeparationJob, ASecondJobIsBusyAndACancelledOneEndsCancelled) {
  JobBench b;
  b.backend->hold();
  std::expected<StemsManifest, std::string> first;
  std::thread t([&] { first = b.run(b.request("one")); });
  // Waits until the first job is inside the backend. Without this, "two" could claim the table
  // first and run.
  b.backend->wait_entered(1);
  EXPECT_EQ(b.run(b.request("two")).error(), "busy");
  // The running job's own id is answered "busy" as well, not reported as a used id.
  EXPECT_EQ(b.run(b.request("one")).error(), "busy");
  // The job is still held here, so the cancel is set before the backend can return. Its success
  // afterwards must not win over the cancel.
  cancel_job(*b.c.state, "one");
  b.backend->release();
  // The result is written on the other thread, so it may be read only after the join.
  t.join();
  EXPECT_EQ(first.error(), "cancelled");
  EXPECT_FALSE(stdfs::exists(b.c.jobs_dir / "one"));
  EXPECT_TRUE(b.table_empty());
  EXPECT_TRUE(b.run(b.request("two")));
}

TEST(SeparationJob, AJobWaitingForItsSourceEndsAtCancelAndAtExit) {
  struct Stop {
    const char* name;
    std::function<void(EngineState&)> stop;
    bool folder_kept;  // at exit the next start's sweep clears it
  };
  const Stop stops[] = {
      {"cancel", [](EngineState& s) { cancel_job(s, "stuck"); }, false},
      {"exit", [](EngineState& s) { kill_all(s); }, true},
  };
  for (const auto& [name, stop, folder_kept] : stops) {
    JobBench b;
    testing::StalledWav pipe;
    const InputCodecs codecs = pipe.codecs();
    std::expected<StemsManifest, std::string> stuck;
    // The codecs passed in make this job read from the stalled pipe, so it stops before it ever
    // reaches the backend. Cancel and exit therefore have to end the wait for the source, not a
    // separation.
    std::thread t([&] { stuck = separate(b.c, b.request("stuck"), nullptr, {}, &codecs); });
    // Holds the test back until the job is at its source, so "other" meets a claimed table and the
    // stop hits a waiting job.
    pipe.wait_drained();
    EXPECT_EQ(b.run(b.request("other")).error(), "busy") << name;
    stop(*b.c.state);
    t.join();
    EXPECT_EQ(stuck.error(), "cancelled") << name;
    EXPECT_TRUE(b.table_empty()) << name;
    EXPECT_EQ(stdfs::exists(b.c.jobs_dir / "stuck"), folder_kept) << name;
    // Also holds after kill_all: it ends the jobs that are there and does not bar later ones.
    EXPECT_TRUE(b.run(b.request("next"))) << name;
  }
}

TEST(SeparationJob, CancelAfterTheBackendSucceededStillCancels) {
  JobBench b;
  // Runs once the backend has done its work but before the job has returned. The stems are
  // complete by then, and the cancel must still remove them.
  b.backend->after = [&] { cancel_job(*b.c.state, "j"); };
  EXPECT_EQ(b.run(b.request("j")).error(), "cancelled");
  EXPECT_FALSE(stdfs::exists(b.c.jobs_dir / "j"));
}

// A new job does not fail at once when the one in its way is already cancelled; it polls until
// that job leaves or its tries run out.
TEST(SeparationJob, ClaimWaitsForACancelledJobToLeave) {
  JobBench b;
  b.backend->hold();
  std::thread t([&] { (void)b.run(b.request("old")); });
  b.backend->wait_entered(1);
  cancel_job(*b.c.state, "old");
  int sleeps = 0;
  ClaimTimings timings;
  // Takes the place of the real sleep. At the second poll it lets the old job finish and joins its
  // thread, so the entry is gone before the claim looks again and the count is exactly 2.
  timings.sleep = [&](std::chrono::milliseconds) {
    if (++sleeps == 2) {
      b.backend->release();
      t.join();
    }
  };
  auto r = b.run(b.request("new"), timings);
  EXPECT_TRUE(r) << r.error();
  EXPECT_EQ(sleeps, 2);

  // A cancelled job that never leaves: busy once the deadline's polls are spent.
  b.backend->hold();
  std::thread t2([&] { (void)b.run(b.request("stuck")); });
  // The count of entries runs on across jobs: "old" was the first, "new" the second, and "stuck"
  // is the third.
  b.backend->wait_entered(3);
  cancel_job(*b.c.state, "stuck");
  sleeps = 0;
  timings.sleep = [&](std::chrono::milliseconds) { ++sleeps; };
  EXPECT_EQ(b.run(b.request("late"), timings).error(), "busy");
  // The sleep returns at once here, so a fixed 120 shows that the deadline is counted in polls and
  // not read from a clock.
  EXPECT_EQ(sleeps, 120);
  // Release has to come before the join, or the held job would never end and the test would hang.
  b.backend->release();
  t2.join();
}

TEST(SeparationJob, EarlyCancelIsConsumedByTheClaim) {
  JobBench b;
  // No job "j" exists yet. The cancel is remembered for that id, ends the next claim of it, and is
  // then used up, so the second run goes through.
  cancel_job(*b.c.state, "j");
  EXPECT_EQ(b.run(b.request("j")).error(), "cancelled");
  EXPECT_FALSE(stdfs::exists(b.c.jobs_dir / "j"));
  EXPECT_TRUE(b.run(b.request("j")));
}

TEST(SeparationJob, AUsedJobIdAndARunningInstallAreRefused) {
  JobBench b;
  // A folder with this name is enough to make the id used, whatever it holds. The refused job must
  // leave it alone, unlike a failed job, which clears the folder it made itself.
  kestrin::testing::spit(b.c.jobs_dir / "used" / "keep.txt", "mine");
  const auto r = b.run(b.request("used"));
  EXPECT_EQ(r.error(), "Job id 'used' has already been used; clear it before reusing it");
  EXPECT_EQ(error_code_for(r.error()), "io");
  EXPECT_EQ(slurp(b.c.jobs_dir / "used" / "keep.txt"), "mine");
  EXPECT_TRUE(b.table_empty());

  // Sets the flag by hand, as an import or delete does while it changes the models.
  b.c.state->installing = true;
  EXPECT_EQ(b.run(b.request("j")).error(),
            "Wait for the splitter pack to finish installing before extracting stems.");
  EXPECT_TRUE(b.table_empty());
}

// Tells when a job looks at its source (its last step before it claims a place in the table)
// and when anything but the importing thread looks at the model while the install flag is set:
// a job checks its model only once it is past the install check.
struct HandshakeWatch : kestrin::testing::ForwardingFs {
  stdfs::path source;
  stdfs::path model;
  EngineState* state = nullptr;
  // Set on the operation's thread while the job's thread compares against it, so it must be
  // atomic. Until it is set it holds the default id, which belongs to no running thread.
  std::atomic<std::thread::id> importer;  // the thread changing the model
  std::atomic<bool> looked{false};
  std::atomic<bool> model_seen_while_installing{false};
  kestrin::fs::IoResult<kestrin::fs::FileStat> stat(const kestrin::fs::Path& p) override {
    if (p == source) looked = true;
    // The operation looks at the model itself while its flag is set, so its thread is left out.
    if (p == model && std::this_thread::get_id() != importer.load() && state->installing.load()) {
      model_seen_while_installing = true;
    }
    return in.stat(p);
  }
};

TEST(SeparationJob, AnImportOrDeleteRacingAJobOnAnotherThreadNeverRunsAlongsideIt) {
  JobBench b;
  auto watch = std::make_shared<HandshakeWatch>();
  watch->source = b.source;
  watch->model = b.c.models_dir / "ggml-model-htdemucs-4s-f16.bin";
  watch->state = b.c.state.get();
  // Put in place before any thread starts, so both sides use the watched file system.
  b.c.fs = watch;
  const auto pack = b.dir / "pack.bin";
  sm::testing::write_file(pack, sm::testing::pack(sm::kMagic4Stems));
  struct Op {
    const char* name;
    std::function<std::expected<ModelStatus, std::string>()> run;
    std::string refusal;
  };
  const Op ops[] = {
      {"import", [&] { return import_model(b.c, pack); },
       "Wait for the current separation to finish before adding a splitter pack."},
      {"delete", [&] { return delete_model(b.c, "htdemucs-4s"); },
       "Wait for the current separation to finish before removing a splitter pack."},
  };
  int round = 0;
  for (const auto& op : ops) {
    for (int i = 0; i < 20; ++i, ++round) {
      const std::string where = fmt::format("{} round {}", op.name, i);
      // A successful delete in the round before removed the pack, so each round writes it again.
      sm::testing::write_file(watch->model, sm::testing::pack(sm::kMagic4Stems));
      watch->looked = false;
      watch->model_seen_while_installing = false;
      std::expected<StemsManifest, std::string> job;
      std::expected<ModelStatus, std::string> done;
      // Both meet at the job table: the job on its way to its claim, the model operation with
      // its flag just set and about to look at the table. Which of the two gets the table first
      // is left to the threads.
      std::unique_lock table(b.c.state->jobs_mu);
      // Ids run from race-0 to race-39 over both operations, since a finished job's folder would
      // block its id. The wait that follows relies on the job looking at its source without
      // needing the table's lock, which this test holds.
      std::thread job_thread([&] { job = b.run(b.request(fmt::format("race-{}", round))); });
      while (!watch->looked.load()) std::this_thread::yield();
      // The flag must be set before the operation takes the table's lock. If it were set under the
      // lock, the wait below would never end, because the test still holds it.
      std::thread op_thread([&] {
        // Comes before the operation runs, so none of its own looks at the model are counted
        // against the job.
        watch->importer = std::this_thread::get_id();
        done = op.run();
      });
      while (!b.c.state->installing.load()) std::this_thread::yield();
      table.unlock();
      job_thread.join();
      op_thread.join();
      // Both halves are needed. A refused operation may have had its flag up while the job looked
      // at the model, but it changed nothing, so that is allowed.
      EXPECT_FALSE(done && watch->model_seen_while_installing)
          << where << ": a job went on while the model changed";
      // The job may lose in two ways: it sees the flag, or a delete has finished before it looks
      // and no pack is left.
      if (!job) {
        EXPECT_TRUE(job.error() ==
                        "Wait for the splitter pack to finish installing before extracting "
                        "stems." ||
                    (done && job.error() == "No splitter pack is installed."))
            << where << ": " << job.error();
      }
      // The test does not ask for a winner: both may be refused in one round, as long as they
      // never go ahead together.
      if (!done) {
        EXPECT_EQ(done.error(), op.refusal) << where;
      }
      EXPECT_TRUE(b.table_empty()) << where;
      // The flag has to come down after a refusal too, or later jobs would wait for an install
      // that is not running.
      EXPECT_FALSE(b.c.state->installing.load()) << where;
    }
  }
}

TEST(SeparationJob, RecordingARunningJobWritesNothing) {
  kestrin::testing::LogCapture log;
  JobBench b;
  // The folder exists, so the missing record below is due to the table entry and not to a missing
  // place to write.
  stdfs::create_directories(b.c.jobs_dir / "j");
  b.c.state->jobs.emplace("j", JobHandle{});
  SplitRecordInputs in;
  in.job_id = "j";
  record_split(b.c, in);
  EXPECT_FALSE(stdfs::exists(b.c.jobs_dir / "j" / "ks-recent-split.json"));
  // A refused recording shows up as a warning in the log.
  EXPECT_EQ(log.messages(kestrin::log::Level::kWarn),
            (std::vector<std::string>{
                "Could not record the split for reopening: Cannot record a running job"}));
  // With the entry gone the job no longer counts as running, so the next refusal has a different
  // cause: a stem that lies outside the job's folder.
  b.c.state->jobs.clear();
  in.stems = {{(b.dir / "elsewhere.wav").string(), "drums"}};
  record_split(b.c, in);
  EXPECT_FALSE(stdfs::exists(b.c.jobs_dir / "j" / "ks-recent-split.json"));
}

}  // namespace
}  // namespace vantorel_stem_engine
