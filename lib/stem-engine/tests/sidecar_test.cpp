/*
 * Checks how the engine runs a separate program to split audio: the arguments it passes, the
 * progress it reads from output, and the text it gives for each way of failing. The first tests
 * feed lines and error output straight to the parsing helpers. The others use ProgramBench, which
 * writes a shell script, starts it through run_sidecar, and shares a cancel flag and a child slot
 * with it so a test can stop it midway. The last test goes through separate, where a context
 * without a backend asks its locator for the program.
 */
#include "lib/stem-engine/sidecar.h"

#include <sys/stat.h>

#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "lib/stem-engine/separate.h"
#include "lib/stem-engine/tests/encoded_audio.h"
#include "lib/stem-models/testing/packs.h"
#include "lib/stem-models/testing/test_catalogue.h"
#include "lib/stem-models/validation.h"
#include "platform/core/testing/temp_dir.h"

namespace vantorel_stem_engine {
namespace {

namespace sm = vantorel_stem_models;
namespace stdfs = std::filesystem;
using kestrin::testing::slurp;

TEST(SidecarProgressLine, ReadsThreadPercentagesAndIgnoresTheRest) {
  struct Case {
    std::string line;
    std::optional<float> overall;  // with thread count 2, after the lines before it
  };
  // One table takes all the lines in order, so each expected value depends on the lines before it.
  SidecarProgress table(2);
  // The overall value is 5 + 0.92 times the mean over the threads. Thread 0 at 50 and thread 1 at
  // 0 give a mean of 25, so 28; thread 1 at 100 lifts the mean to 75, so 74; both at 100 give 97.
  // Thread 3 is out of range for two threads. A nan is still taken as a progress line but changes
  // nothing.
  const Case cases[] = {
      {"[THREAD 0] (50%)\n", 28.0f},
      {"[THREAD 3] (10%)", std::nullopt},
      {"[THREAD -1] (10%)", std::nullopt},
      {"[THREAD x] (10%)", std::nullopt},
      {"[THREAD 1] (10)", std::nullopt},
      {"[THREAD 1 (10%)", std::nullopt},
      {"[THREAD 1] %) (10", std::nullopt},
      {"[THREAD 1] (abc%)", std::nullopt},
      {"[THREAD 1] (0x10%)", std::nullopt},
      {"noise [THREAD  +1 ] step (150%) more", 74.0f},  // clamped to 100
      {"[THREAD 1] (20%)", 74.0f},                      // an entry never goes down
      {"[THREAD 0] (nan%)", 74.0f},
      {"[THREAD 0] (1e2%)", 97.0f},
  };
  for (const auto& c : cases) {
    const auto got = table.take_line(c.line);
    // Must be fatal: the comparison below reads c.overall, which has a value only when this check
    // held.
    ASSERT_EQ(got.has_value(), c.overall.has_value()) << c.line;
    if (got) {
      EXPECT_NEAR(*got, *c.overall, 1e-4) << c.line;
    }
  }
  // With no threads no index is in range, and there is nothing to take a mean over.
  SidecarProgress none(0);
  EXPECT_FALSE(none.take_line("[THREAD 0] (50%)"));
}

TEST(SidecarProgressLine, ErrorTailKeepsTheLastBytesWholeCharacters) {
  std::string tail;
  // The end of the output is what is kept, 8192 of the 20,000 bytes.
  append_tail(tail, std::string(20000, 'a'));
  EXPECT_EQ(tail, std::string(8192, 'a'));
  std::string wide;
  append_tail(wide, "é" + std::string(8191, 'b'));  // 8,193 bytes: the cut falls inside "é"
  EXPECT_EQ(wide, std::string(8191, 'b'));
}

// Fake separation programs written as shell scripts into a temporary folder.
struct ProgramBench {
  kestrin::testing::TempDir dir;
  std::vector<std::string> events;
  // The running child is kept here, where another thread can take it out and kill it.
  std::shared_ptr<ChildSlot> slot = std::make_shared<ChildSlot>();
  std::atomic<bool> cancel{false};
  EngineContext c;
  // Called from inside the progress callback, so a test can act while the program is still
  // running.
  std::function<void()> on_event;

  ProgramBench() {
    // The callback captures this, so the bench has to stay where it was built. The null backend
    // makes separate use the program.
    c = EngineContext::with_backend(
        dir / "models", dir / "stems", dir / "inputs",
        [this](const std::string&, const kestrin::Json& p) {
          events.push_back(
              fmt::format("{} {}", p["stage"].get<std::string>(), p["pct"].get<int>()));
          if (on_event) on_event();
        },
        nullptr,
        sm::testing::test_catalogue({10, std::string(64, 'a')}, {10, std::string(64, 'b')},
                                    {10, std::string(64, 'c')}),
        kestrin::fs::posix_fs());
    stdfs::create_directories(dir / "job");
  }
  stdfs::path program(const std::string& body) {
    // The name is fixed, so a second call on the same bench overwrites the first script.
    const auto p = dir / "separate.sh";
    // A newly written file is not executable; without the chmod that follows, the spawn would
    // fail.
    kestrin::testing::spit(p, "#!/bin/sh\n" + body);
    ::chmod(p.c_str(), 0755);
    return p;
  }
  std::expected<std::string, std::string> run(const stdfs::path& program,
                                              SidecarTimings timings = fast()) {
    ProgressEmitter progress(c, "j");
    // The 2 is the thread count, which both reaches the program as its last argument and sizes the
    // progress table.
    return run_sidecar({program, dir / "model.bin", dir / "job/input.wav", dir / "job", 2},
                       progress, slot, cancel, timings);
  }
  // Generous waits, so a loaded machine cannot make a healthy program look stalled.
  static SidecarTimings fast() {
    return {std::chrono::milliseconds(10), std::chrono::seconds(30), std::chrono::seconds(30),
            std::chrono::milliseconds(5)};
  }
  // Shortens just the wait for output to 300 ms, so a test that hits it cannot have hit the exit
  // wait.
  static SidecarTimings short_stall() {
    return {std::chrono::milliseconds(10), std::chrono::milliseconds(300), std::chrono::seconds(30),
            std::chrono::milliseconds(5)};
  }
  // Shortens just the wait between the end of output and the exit.
  static SidecarTimings short_exit() {
    return {std::chrono::milliseconds(10), std::chrono::seconds(30), std::chrono::milliseconds(300),
            std::chrono::milliseconds(5)};
  }
};

TEST(SidecarRun, PassesItsArgumentsAndReportsProgress) {
  ProgramBench b;
  const auto args = b.dir / "args.txt";
  // The script writes one argument per line, which shows their order and that the job folder is
  // passed with a trailing slash.
  auto r = b.run(b.program(fmt::format(
      "for a in \"$@\"; do echo \"$a\" >> '{}'; done\n"
      "echo '[THREAD 0] (50%)'\necho '[THREAD 1] (100%)'\necho 'warming up' >&2\nexit 0\n",
      args.string())));
  ASSERT_TRUE(r) << r.error();
  // On success the program's error output is returned as it came, final newline included.
  EXPECT_EQ(*r, "warming up\n");
  EXPECT_EQ(slurp(args),
            fmt::format("{0}/model.bin\n{0}/job/input.wav\n{0}/job/\n2\n", b.dir.path.string()));
  EXPECT_EQ(b.events, (std::vector<std::string>{"separating 28", "separating 74"}));
  EXPECT_FALSE(b.slot->child);
}

TEST(SidecarRun, FailuresGiveTheirTexts) {
  struct Case {
    const char* name;
    std::string script;
    std::string text;
    SidecarTimings timings = ProgramBench::fast();
  };
  // Error output is trimmed at both ends but not inside, so the indent before "more" stays. The
  // short waits of 300 ms are shown in whole seconds, which is why the texts say 0. In the last
  // case "exec >&-" closes the output while the program lives on, so the exit wait applies and not
  // the stall wait.
  const Case cases[] = {
      {"exit code", "echo 'bad model' >&2\necho '  more  ' >&2\nexit 3\n",
       "Stem separation failed (exit status: 3): bad model\n  more"},
      {"killed by a signal", "kill -9 $$\n", "Stem separation failed (signal: 9): "},
      {"stall", "echo 'only errors' >&2\nsleep 30\n",
       "Stem separation stalled with no output for over 0 seconds and was stopped",
       ProgramBench::short_stall()},
      {"lingers after its output", "exec >&-\nsleep 30\n",
       "The separation engine stopped producing output but did not exit within 0 seconds, so "
       "it was stopped.",
       ProgramBench::short_exit()},
  };
  for (const auto& c : cases) {
    ProgramBench b;
    auto r = b.run(b.program(c.script), c.timings);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.text) << c.name;
    // Once the run is over the slot must be empty, so that a late cancel finds no child to kill.
    EXPECT_FALSE(b.slot->child) << c.name;
  }
  ProgramBench b;
  auto r = b.run(b.dir / "no-such-program");
  EXPECT_EQ(r.error(), "Failed to spawn stem separation sidecar: No such file or directory");
}

TEST(SidecarRun, CancelStopsTheProgram) {
  ProgramBench before;
  // The flag is set before the start, so the 5% line must not be reported even though the script
  // prints it.
  before.cancel = true;
  EXPECT_EQ(before.run(before.program("echo '[THREAD 0] (5%)'\nsleep 30\n")).error(), "cancelled");
  EXPECT_TRUE(before.events.empty());

  // As the cancel command does: the flag, then the program taken out of the slot and killed.
  ProgramBench during;
  during.on_event = [&] {
    // Set before the kill, so the program's death is reported as "cancelled" and not as a failure
    // by signal 9.
    during.cancel = true;
    std::unique_ptr<ChildProcess> taken;
    {
      // The lock covers the move alone; waiting for the child while holding it would block anyone
      // else who needs the slot. The move leaves a single owner, and an empty slot means there is
      // nothing to kill.
      std::lock_guard lock(during.slot->mu);
      taken = std::move(during.slot->child);
    }
    if (taken) taken->kill_and_wait();
  };
  EXPECT_EQ(during.run(during.program("echo '[THREAD 0] (5%)'\nsleep 30\n")).error(), "cancelled");
}

// A whole job through the program when the context holds no backend.
TEST(SidecarRun, AJobWithoutBackendRunsTheProgram) {
  ProgramBench b;
  stdfs::create_directories(b.c.models_dir);
  sm::testing::write_file(b.c.models_dir / "ggml-model-htdemucs-4s-f16.bin",
                          sm::testing::pack(sm::kMagic4Stems));
  const auto source = b.dir / "a.wav";
  ASSERT_EQ(testing::encode_audio(source, {"wav", "pcm_s16le", 44100, 2, 44100, {}}), "");
  // The third argument ends in a slash, so "$3target_" forms a path in the job folder. 2000 bytes
  // is above the 1024 a stem file must exceed.
  const auto writes = b.program(
      "for s in 0_drums 1_bass 2_other 3_vocals; do head -c 2000 /dev/zero > \"$3target_$s.wav\"; "
      "done\necho done >&2\n");
  // Captures the path by value, as the locator is called later, when the job needs its program.
  b.c.sidecar_locator = std::make_shared<const SidecarLocator>(
      [writes]() -> std::expected<Path, std::string> { return writes; });
  auto r = separate(b.c, {source, "j1", {}, {}, {}, {}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->stems.size(), 4u);
  EXPECT_TRUE(stdfs::exists(b.c.jobs_dir / "j1" / "manifest.json"));

  const auto silent = b.dir / "silent.sh";
  // Exits with success but writes no stems. The job must fail on the missing file, and it adds the
  // trimmed error output as the likely reason.
  kestrin::testing::spit(silent, "#!/bin/sh\necho '  no stems today  ' >&2\n");
  ::chmod(silent.c_str(), 0755);
  b.c.sidecar_locator = std::make_shared<const SidecarLocator>(
      [silent]() -> std::expected<Path, std::string> { return silent; });
  r = separate(b.c, {source, "j2", {}, {}, {}, {}});
  EXPECT_EQ(r.error(), fmt::format("Stem separation produced no usable 'drums' output ({}): "
                                   "no stems today",
                                   (b.c.jobs_dir / "j2" / "target_0_drums.wav").string()));
  EXPECT_FALSE(stdfs::exists(b.c.jobs_dir / "j2"));

  // A locator that finds no program passes its text on unchanged as the job's error.
  b.c.sidecar_locator = std::make_shared<const SidecarLocator>(
      []() -> std::expected<Path, std::string> { return std::unexpected(kNoSidecarText); });
  EXPECT_EQ(separate(b.c, {source, "j3", {}, {}, {}, {}}).error(), "No desktop sidecar selected");
}

}  // namespace
}  // namespace vantorel_stem_engine
