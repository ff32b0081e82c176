// One 7.8-second segment through the separation network with generated full-size 4-source
// weights: on one thread per kernel set, and 1, 4 and 8 segments at once on the best set (one per
// thread, as threaded inference runs them). Every thread builds its own buffers and runs two
// segments on them: the first pays for fresh memory, the second is the steady rate that every
// later segment of a window runs at. Rates are per core, from each thread's own CPU time, so
// other work on the machine does not count against them; the fraction of the FMA peak is taken
// from the vector width, the FMA units and the clock measured here.
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <barrier>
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
  auto layer = [&](double tq, double tk) {
    f += 2 * tq * d * d + 2 * tk * 2 * d * d;  // projections
    f += 2 * 2 * tq * tk * d;                  // scores and weighted values
    f += 2 * tq * d * d;                       // out-projection
    f += 2 * 2 * tq * d * ffn;                 // feed-forward
  };
  for (int k = 0; k < 3; ++k) {
    layer(nf, nf);
    layer(nt, nt);
  }
  for (int k = 0; k < 2; ++k) {
    layer(nf, nt);
    layer(nt, nf);
  }
  return f;
}

double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// ---- The core's peak: vector lanes x 2 flops x FMA units x clock, all measured on this thread.

// Cycles per second from a chain of dependent integer additions (one cycle each).
double clock_hz() {
  const long n = 200000000;
  double best = 0;
  for (int r = 0; r < 3; ++r) {
    long x = 0;
    const double t0 = thread_seconds();
    for (long i = 0; i < n; i += 8) {
      asm volatile(
          "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
          "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0"
          : "+r"(x));
    }
    best = std::max(best, static_cast<double>(n) / (thread_seconds() - t0));
  }
  return best;
}

#define FMA12(R)                                                                               \
  "vfmadd231ps %%" R "14, %%" R "15, %%" R "0\n\tvfmadd231ps %%" R "14, %%" R "15, %%" R       \
  "1\n\tvfmadd231ps %%" R "14, %%" R "15, %%" R "2\n\tvfmadd231ps %%" R "14, %%" R "15, %%" R  \
  "3\n\tvfmadd231ps %%" R "14, %%" R "15, %%" R "4\n\tvfmadd231ps %%" R "14, %%" R "15, %%" R  \
  "5\n\tvfmadd231ps %%" R "14, %%" R "15, %%" R "6\n\tvfmadd231ps %%" R "14, %%" R "15, %%" R  \
  "7\n\tvfmadd231ps %%" R "14, %%" R "15, %%" R "8\n\tvfmadd231ps %%" R "14, %%" R "15, %%" R  \
  "9\n\tvfmadd231ps %%" R "14, %%" R "15, %%" R "10\n\tvfmadd231ps %%" R "14, %%" R "15, %%" R \
  "11"

// Independent vector FMAs per second: FMA units x clock.
__attribute__((target("avx512f"))) double fma512_per_second() {
  const long n = 20000000;
  double best = 0;
  for (int r = 0; r < 3; ++r) {
    const double t0 = thread_seconds();
    for (long i = 0; i < n; ++i)
      asm volatile(FMA12("zmm")::
                       : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8",
                         "xmm9", "xmm10", "xmm11");
    best = std::max(best, 12.0 * static_cast<double>(n) / (thread_seconds() - t0));
  }
  return best;
}

__attribute__((target("avx2,fma"))) double fma256_per_second() {
  const long n = 20000000;
  double best = 0;
  for (int r = 0; r < 3; ++r) {
    const double t0 = thread_seconds();
    for (long i = 0; i < n; ++i)
      asm volatile(FMA12("ymm")::
                       : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8",
                         "xmm9", "xmm10", "xmm11");
    best = std::max(best, 12.0 * static_cast<double>(n) / (thread_seconds() - t0));
  }
  return best;
}

struct peak {
  int lanes = 4;
  int units = 1;  // vector FMA (or, without FMA, multiply plus add) units
  double hz = 0;
  double gflops() const { return lanes * 2.0 * units * hz / 1e9; }
};

peak peak_of(const std::string& set, double hz) {
  peak p;
  p.hz = hz;
  double per_second = 0;
  if (set == "x86-64-v4") {
    p.lanes = 16;
    per_second = fma512_per_second();
  } else if (set == "x86-64-v3") {
    p.lanes = 8;
    per_second = fma256_per_second();
  } else {
    // SSE2: separate multiply and add, one of each per cycle at best.
    p.lanes = 4;
    return p;
  }
  p.units = std::clamp(static_cast<int>(std::lround(per_second / hz)), 1, 4);
  return p;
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

struct times {
  double cold_cpu = 0, warm_cpu = 0, cold_wall = 0, warm_wall = 0;
};

// Two segments on one pair of buffers, each timed by this thread's CPU clock and the wall clock.
times run_segments() {
  times t;
  stemnet::demucs_segment_buffers b(2, 343980, 4);
  stemnet::stft_buffers sb(b.padded_samples);
  fill(b);
  for (int k = 0; k < 2; ++k) {
    const double c0 = thread_seconds();
    const auto w0 = std::chrono::steady_clock::now();
    stemnet::model_inference(
        model(), b, sb, [](float, const std::string&) {}, 0.f, 1.f);
    benchmark::DoNotOptimize(b.targets.data());
    const double cpu = thread_seconds() - c0;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    (k == 0 ? t.cold_cpu : t.warm_cpu) = cpu;
    (k == 0 ? t.cold_wall : t.warm_wall) = wall;
  }
  return t;
}

double g_hz = 0;

void BM_Segment(benchmark::State& state, std::string set, int threads) {
  model();
  stemnet::use_kernel_set(set);
  const peak pk = peak_of(set, g_hz);
  times mean;
  for (auto _ : state) {
    std::vector<times> per(threads);
    std::barrier start(threads);
    std::vector<std::thread> pool;
    for (int k = 0; k < threads; ++k)
      pool.emplace_back([&, k] {
        start.arrive_and_wait();
        per[k] = run_segments();
      });
    for (auto& t : pool) t.join();
    mean = {};
    for (const times& t : per) {
      mean.cold_cpu += t.cold_cpu / threads;
      mean.warm_cpu += t.warm_cpu / threads;
      mean.cold_wall += t.cold_wall / threads;
      mean.warm_wall += t.warm_wall / threads;
    }
    state.SetIterationTime(mean.warm_cpu);
  }
  const double gflop = segment_flops(true) / 1e9;
  const double rate = gflop / mean.warm_cpu;
  state.counters["GFLOP_per_segment"] = gflop;
  state.counters["GFLOPps_per_core"] = rate;
  state.counters["GFLOPps_first_segment"] = gflop / mean.cold_cpu;
  state.counters["first_segment_s"] = mean.cold_cpu;
  state.counters["wall_s"] = mean.warm_wall;
  state.counters["peak_GFLOPps"] = pk.gflops();
  state.counters["fraction_of_peak"] = rate / pk.gflops();
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
  state.SetLabel(set + ", " + std::to_string(threads) + " at once, per-core CPU time");
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> sets = stemnet::kernel_sets();
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  g_hz = clock_hz();
  std::printf("kernel sets on this CPU: ");
  for (const auto& s : sets) std::printf("%s ", s.c_str());
  std::printf("(chosen: %s); %d cores; clock %.2f GHz\n", stemnet::kernel_set().c_str(), cores,
              g_hz / 1e9);
  for (const auto& s : sets) {
    const peak p = peak_of(s, g_hz);
    std::printf(
        "  %s peak per core: %d lanes x 2 flops x %d FMA unit(s) x %.2f GHz = %.1f GFLOP/s\n",
        s.c_str(), p.lanes, p.units, g_hz / 1e9, p.gflops());
  }
  const std::string best = sets.back();
  for (const auto& s : sets) {
    benchmark::RegisterBenchmark(("segment/1-thread/" + s).c_str(), BM_Segment, s, 1)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
  }
  for (int n : {4, 8}) {
    benchmark::RegisterBenchmark(("segment/" + std::to_string(n) + "-at-once/" + best).c_str(),
                                 BM_Segment, best, n)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
