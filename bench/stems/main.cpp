// A 30-second stereo song through the in-process backend with generated full-size 4-source
// weights: the real-time factor (run time / song length) on one worker, on the worker count the
// backend chooses on this machine and on four, and the peak resident memory per worker.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "inference/net.h"
#include "lib/stem-inprocess/inprocess.h"
#include "platform/core/testing/build_paths.h"

namespace {

namespace es = vantorel_stem_engine;
namespace fs = std::filesystem;

constexpr std::uint32_t kFrames = 30 * 44100;

long rss_kib() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// The file is generated on the first call, and later calls return the same path. main uses that
// path at the end to find the folder to delete.
fs::path song() {
  static const fs::path path = [] {
    const fs::path dir =
        fs::temp_directory_path() / ("kestrin-bench-stems-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path p = dir / "input.wav";
    std::ofstream f(p, std::ios::binary);
    // Both helpers write the bytes as they lie in memory, which matches WAV's little-endian fields
    // on a little-endian machine.
    auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f.write("RIFF", 4);
    // The size leaves out the first 8 bytes of the file: 36 header bytes plus 4 bytes for each of
    // 1,323,000 frames, 5,292,036 in all.
    u32(36 + 4 * kFrames);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(44100);
    u32(176400);
    u16(4);
    u16(16);
    f.write("data", 4);
    u32(4 * kFrames);
    for (std::uint32_t t = 0; t < kFrames; ++t) {
      const double s = t / 44100.0;
      // Restarts at 1 every half second and has fallen to about 0.007 halfway through, which makes
      // a drum-like pulse.
      const double beat = std::exp(-20.0 * std::fmod(s, 0.5));
      // The two amplitudes add up to at most 16,000, well inside the 16-bit range, so the cast
      // cannot overflow. The right channel uses another pitch and phase, so the song is true
      // stereo.
      const auto l = static_cast<std::int16_t>(7000 * std::sin(2 * M_PI * 110 * s) +
                                               9000 * beat * std::sin(2 * M_PI * 60 * s));
      const auto r = static_cast<std::int16_t>(7000 * std::sin(2 * M_PI * 165 * s + 1) +
                                               9000 * beat * std::sin(2 * M_PI * 60 * s));
      u16(static_cast<std::uint16_t>(l));
      u16(static_cast<std::uint16_t>(r));
    }
    return p;
  }();
  return path;
}

void BM_Song(benchmark::State& state, std::size_t workers) {
  const fs::path input = song();
  // The probe is only borrowed, so the shared pointer gets a deleter that does nothing.
  auto probe = std::shared_ptr<const es::memory::probe>(&es::memory::system_probe(),
                                                        [](const es::memory::probe*) {});
  vantorel_stem_inprocess::inprocess::InProcessEngine engine(
      es::BackendPolicy{12.0, workers, workers}, probe, &ksstems_separate_streaming);
  std::size_t used = workers;
  long peak_delta = 0;
  for (auto _ : state) {
    es::SeparationRequest request;
    request.policy = engine.policy_for(es::ModelFormat::ggml);
    request.model_path = kestrin::testing::beside_program(STEMNET_TEST_WEIGHTS_4);
    request.input_path = input;
    request.output_dir = input.parent_path() / "job";
    request.cancel_flag = std::make_shared<std::atomic<bool>>(false);
    request.threads = workers;
    const long base = rss_kib();
    std::atomic<bool> stop{false};
    // Starting at the base keeps the difference from going below zero. Only the sampler writes the
    // peak, so a plain compare and store is enough; a spike shorter than the 20 ms pause can be
    // missed.
    std::atomic<long> peak{base};
    std::thread sampler([&] {
      while (!stop) {
        const long v = rss_kib();
        if (v > peak) peak = v;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    std::ostringstream sink;
    // Text the engine prints to std::cout goes to the sink, away from the report. The old buffer
    // must be put back before the sink goes out of scope.
    auto* old = std::cout.rdbuf(sink.rdbuf());
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = engine.separate(request, {});
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::cout.rdbuf(old);
    stop = true;
    // Joined before the result is checked, because the early return would otherwise destroy a
    // running thread and end the program.
    sampler.join();
    if (!r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    // When the engine reports that it fell back to fewer threads, the per-worker memory is divided
    // by the number that really ran.
    if (request.memory_fallback) used = std::get<es::FewerThreads>(*request.memory_fallback).used;
    peak_delta = std::max(peak_delta, peak.load() - base);
    state.SetIterationTime(wall);
    // Below 1 is faster than playback: 15 s for the 30 s song gives 0.5.
    state.counters["realtime_factor"] = wall / 30.0;
  }
  state.counters["workers"] = static_cast<double>(used);
  // KiB become MiB, then a share per worker: a rise of 3,145,728 KiB on 4 workers is 768 MiB each.
  state.counters["peak_rss_per_worker_MiB"] = static_cast<double>(peak_delta) / 1024.0 / used;
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_delta) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t chosen =
      vantorel_stem_inprocess::inprocess::thread_ceiling(es::memory::system_probe());
  std::printf("kernel set: %s; backend's worker count here: %zu\n", stemnet::kernel_set().c_str(),
              chosen);
  // Manual time makes the library report the value given to SetIterationTime, which leaves out the
  // set-up and the sampler's shutdown. One iteration is one whole song.
  benchmark::RegisterBenchmark("song30s/workers:1", BM_Song, 1)
      ->UseManualTime()
      ->Iterations(1)
      ->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark(("song30s/workers:" + std::to_string(chosen) + "(chosen)").c_str(),
                               BM_Song, chosen)
      ->UseManualTime()
      ->Iterations(1)
      ->Unit(benchmark::kSecond);
  // Skipped when the chosen count is already 4, which would measure the same thing twice.
  if (chosen != 4) {
    benchmark::RegisterBenchmark("song30s/workers:4", BM_Song, 4)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // With an error code, a failed clean-up does not throw after the results are printed.
  std::error_code ec;
  fs::remove_all(song().parent_path(), ec);
  return 0;
}
