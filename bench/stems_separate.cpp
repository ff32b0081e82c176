// A 3-minute generated stereo song through the `stems_separate` command end to end (input
// preparation, the in-process backend, the stem files, the manifest and the record) with
// generated full-size 4-source weights: the real-time factor (elapsed / song length) and the
// peak resident memory, at the engine's own thread choice and at 1 and 4 workers (4 is capped at
// the engine's ceiling, which the line shows). Each run is a
// child process of its own, so one run's freed memory does not count towards the next one's peak.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "lib/stem-engine/tests/encoded_audio.h"
#include "lib/stem-inprocess/inprocess.h"
#include "platform/core/testing/build_paths.h"
#include "platform/core/testing/temp_dir.h"
#include "platform/core/testing/test_app.h"
#include "src/stems/commands.h"
#include "src/stems/engine.h"

namespace {

namespace stdfs = std::filesystem;
namespace vse = vantorel_stem_engine;
using namespace kestrin;

constexpr std::uint64_t kFrames = 180ull * 44100;

void run_once(const stdfs::path& home, const stdfs::path& source, std::optional<unsigned> threads,
              const char* label) {
  AppFolders folders;
  folders.home = home;
  folders.data = home / "data";
  folders.cache = home / "cache";
  folders.log = home / "data/logs";
  auto env = stems::system_env();
  Builder b({"Kestrin", "bench", "app.kestrin.desktop"}, folders);
  CommandTable table;
  for (auto& c : stems::commands(env)) table.add(std::move(c));
  b.commands(std::move(table));
  testing::TestApp app(std::move(b));
  const auto policy =
      stems::context(app.app->context(), *env)->backend->policy_for(vse::ModelFormat::ggml);
  Json args{{"sourcePath", source.string()}, {"jobId", label}};
  if (threads) args["threads"] = *threads;
  // The network prints its own progress lines; they are not part of the report.
  std::fflush(stdout);
  const int saved = ::dup(1);
  std::freopen("/dev/null", "w", stdout);
  auto r = app.call("stems_separate", args);
  std::fflush(stdout);
  ::dup2(saved, 1);
  if (r.is_error()) {
    std::printf("%-22s failed: %s\n", label, r.value().dump().c_str());
    return;
  }
  const auto& m = r.value()["measurement"];
  const double seconds = m["elapsedMs"].get<double>() / 1000.0;
  std::printf(
      "%-22s workers %zu  %6.1f s  real-time factor %.3f  peak resident %llu MB\n", label,
      // A request above the engine's ceiling runs at the ceiling.
      threads ? std::min<std::size_t>(*threads, policy->max_threads) : policy->default_threads,
      seconds, seconds / 180.0,
      static_cast<unsigned long long>(m["peakResidentBytes"].get<std::uint64_t>() >> 20));
  std::fflush(stdout);
}

}  // namespace

int main() {
  testing::TempDir dir;
  const auto source = dir / "song.flac";
  const auto error = vse::testing::encode_audio(
      source, {"flac", "flac", 48000, 2, kFrames * 48000 / 44100, [](int ch, std::uint64_t t) {
                 const double x = static_cast<double>(t) / 48000.0;
                 const double beat = std::fmod(x, 0.5) < 0.05 ? 0.4 : 0.0;
                 return static_cast<float>(0.25 * std::sin(2 * M_PI * (ch ? 330 : 220) * x) +
                                           0.15 * std::sin(2 * M_PI * 55 * x) + beat);
               }});
  if (!error.empty()) {
    std::fprintf(stderr, "could not write the song: %s\n", error.c_str());
    return 1;
  }
  const auto& probe = vse::memory::system_probe();
  std::printf("machine: %u processors, %llu MB installed, %llu MB available; engine ceiling %zu\n",
              probe.processor_count().value_or(0),
              static_cast<unsigned long long>(probe.total_memory_bytes().value_or(0) >> 20),
              static_cast<unsigned long long>(probe.available_bytes().value_or(0) >> 20),
              vantorel_stem_inprocess::inprocess::thread_ceiling(probe));
  const std::pair<std::optional<unsigned>, const char*> runs[] = {
      {std::nullopt, "engine-choice"}, {1u, "one-worker"}, {4u, "four-workers"}};
  for (const auto& [threads, label] : runs) {
    const auto home = dir / label;
    stdfs::create_directories(home / "data/models");
    stdfs::create_symlink(stdfs::absolute(testing::beside_program(STEMNET_TEST_WEIGHTS_4)),
                          home / "data/models/ggml-model-htdemucs-4s-f16.bin");
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
      run_once(home, source, threads, label);
      std::fflush(stdout);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  return 0;
}
