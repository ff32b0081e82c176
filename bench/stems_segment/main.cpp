// One 7.8-second segment through the separation network with generated full-size 4-source
// weights: on one thread per kernel set, and on every core at once (one segment per core, as
// threaded inference runs them). Reports seconds per segment, GFLOP/s from the network's
// operation count, the peak resident memory and the kernel set.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "inference/net.h"
#include "platform/core/testing/build_paths.h"

namespace {

using stemnet::demucs_model;

// Floating-point operations of one segment as the network defines it (2 per multiply-add of
// every convolution and matrix product; normalisations and activations not counted).
double segment_flops(bool four) {
  double f = 0;
  auto conv = [&](double positions, double cin, double cout, double k) {
    f += 2 * positions * cin * cout * k;
  };
  const double T = 336;
  const int fb[5] = {2048, 512, 128, 32, 8};
  const int tl[5] = {343980, 85995, 21499, 5375, 1344};
  const int ch[5] = {0, 48, 96, 192, 384};
  auto dconv = [&](double positions, double c) {
    for (int j = 0; j < 2; ++j) {
      conv(positions, c, c / 8, 3);
      conv(positions, c / 8, 2 * c, 1);
    }
  };
  for (int i = 0; i < 4; ++i) {
    const double cin = i == 0 ? 4 : ch[i], cout = ch[i + 1];
    conv(fb[i + 1] * T, cin, cout, 8);  // frequency encoder
    dconv(fb[i + 1] * T, cout);
    conv(fb[i + 1] * T, cout, 2 * cout, 1);
    const double tin = i == 0 ? 2 : ch[i];
    conv(tl[i + 1], tin, cout, 8);  // time encoder
    dconv(tl[i + 1], cout);
    conv(tl[i + 1], cout, 2 * cout, 1);
  }
  const int S = four ? 4 : 6;
  for (int i = 0; i < 4; ++i) {
    const double c = ch[4 - i], cout = i == 3 ? 4 * S : c / 2, tout = i == 3 ? 2 * S : c / 2;
    conv(fb[4 - i] * T, c, 2 * c, 9);  // frequency decoder
    dconv(fb[4 - i] * T, c);
    conv(fb[4 - i] * T, c, cout, 8);
    conv(tl[4 - i], c, 2 * c, 3);  // time decoder
    dconv(tl[4 - i], c);
    conv(tl[4 - i], c, tout, 8);
  }
  const double d = four ? 512 : 384, ffn = four ? 2048 : 1536, nf = 2688, nt = 1344;
  if (four) {
    conv(nf + nt, 384, 512, 1);
    conv(nf + nt, 512, 384, 1);
  }
  auto layer = [&](double tq, double tk, bool self) {
    f += 2 * tq * d * d + 2 * tk * 2 * d * d;  // projections (self: tk = tq)
    (void)self;
    f += 2 * 2 * tq * tk * d;   // scores and weighted values
    f += 2 * tq * d * d;        // out-projection
    f += 2 * 2 * tq * d * ffn;  // feed-forward
  };
  for (int k = 0; k < 3; ++k) {
    layer(nf, nf, true);
    layer(nt, nt, true);
  }
  for (int k = 0; k < 2; ++k) {
    layer(nf, nt, false);
    layer(nt, nf, false);
  }
  return f;
}

long peak_rss_kib() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

const demucs_model& model() {
  static demucs_model* m = [] {
    auto* mm = new demucs_model;
    std::ostringstream sink;
    auto* old = std::cout.rdbuf(sink.rdbuf());
    const bool ok = stemnet::load_demucs_model(
        kestrin::testing::beside_program(STEMNET_TEST_WEIGHTS_4).string(), mm);
    std::cout.rdbuf(old);
    if (!ok) std::abort();
    return mm;
  }();
  return *m;
}

void fill(stemnet::demucs_segment_buffers& b) {
  for (Eigen::Index n = 0; n < b.mix.cols(); ++n) {
    b.mix(0, n) = 0.3f * std::sin(0.031f * n) + 0.1f * std::sin(0.0007f * n * n * 1e-3f);
    b.mix(1, n) = 0.2f * std::cos(0.017f * n);
  }
}

void run_segment() {
  stemnet::demucs_segment_buffers b(2, 343980, 4);
  stemnet::stft_buffers sb(b.padded_samples);
  fill(b);
  stemnet::model_inference(
      model(), b, sb, [](float, const std::string&) {}, 0.f, 1.f);
  benchmark::DoNotOptimize(b.targets.data());
}

void BM_Segment(benchmark::State& state, std::string set, int threads) {
  model();
  stemnet::use_kernel_set(set);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int k = 0; k < threads; ++k) pool.emplace_back(run_segment);
    for (auto& t : pool) t.join();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(wall / threads);  // seconds per segment
  }
  const double flops = segment_flops(true);
  state.counters["GFLOP_per_segment"] = flops / 1e9;
  state.counters["GFLOPps"] = benchmark::Counter(
      flops / 1e9 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
  state.SetLabel(set + ", " + std::to_string(threads) + " segment(s) at once");
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> sets = stemnet::kernel_sets();
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::printf("kernel sets on this CPU: ");
  for (const auto& s : sets) std::printf("%s ", s.c_str());
  std::printf("(chosen: %s); %d cores\n", stemnet::kernel_set().c_str(), cores);
  const std::string best = sets.back();
  for (const auto& s : sets) {
    benchmark::RegisterBenchmark(("segment/1-thread/" + s).c_str(), BM_Segment, s, 1)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
  }
  benchmark::RegisterBenchmark(("segment/all-cores/" + best).c_str(), BM_Segment, best, cores)
      ->UseManualTime()
      ->Iterations(1)
      ->Unit(benchmark::kSecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
