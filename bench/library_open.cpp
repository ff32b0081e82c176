// Opening a library of 10,000 and 50,000 assets: time to lock, load every record and build the
// in-memory tables (targets: under 200 ms and under 1 s, with the application's pool lent to the
// library), and the memory those tables take (it should grow in step with the records). The records
// are generated (written without flushing, which is not what is measured).

#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "lib/library/library.h"
#include "platform/core/task_runtime.h"
#include "platform/core/uuid.h"

using namespace kestrin;
using namespace kestrin::library;
namespace sfs = std::filesystem;

namespace {

// The pool the application lends the library (its blocking pool).
TaskRuntime& runtime() {
  static TaskRuntime rt(1, 16);
  return rt;
}

BlockingPool blocking_pool() {
  return [](std::function<void()> task) { runtime().spawn_blocking(std::move(task)); };
}

void generate(const sfs::path& root, int count) {
  {
    auto lib = Library::open(root, Options{.blocking = blocking_pool()});
    if (!lib) {
      std::fprintf(stderr, "open: %s\n", lib.error().message().c_str());
      std::exit(1);
    }
  }
  for (int i = 0; i < count; ++i) {
    AssetManifest a;
    a.id = new_uuid_v4();
    a.kind = i % 3 ? "sample" : "project";
    a.name = "Sound " + std::to_string(i) + (i % 7 ? " Kick" : " Snäre");
    a.members = {{"audio.wav", "sha256:" + std::string(64, "0123456789abcdef"[i % 16]),
                  static_cast<std::uint64_t>(100'000 + i), "audio"}};
    a.metadata = {{"bpm", 90 + i % 60}, {"source", "bench"}};
    a.tags = {"drums", i % 2 ? "808" : "acoustic"};
    a.provenance = {
        ProvenanceMethod::kImported, 1'700'000'000'000ull, "bench", "1", std::nullopt, "kick.wav"};
    a.created_at = a.updated_at = 1'700'000'000'000ull + static_cast<std::uint64_t>(i);
    std::ofstream(root / "assets" / (a.id + ".json")) << file_form(a);
  }
}

std::size_t heap_in_use() {
  return mallinfo2().uordblks;
}

long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

}  // namespace

int main() {
  std::string tmpl = (sfs::temp_directory_path() / "kestrin-bench-open-XXXXXX").string();
  const sfs::path base = ::mkdtemp(tmpl.data());
  std::printf("%-10s %12s %12s %18s %14s %14s\n", "assets", "open (ms)", "best (ms)",
              "ms per 10,000", "heap (MiB)", "RSS delta (MiB)");
  for (int count : {10'000, 50'000}) {
    const sfs::path root = base / std::to_string(count);
    generate(root, count);
    std::vector<double> times;
    std::size_t heap = 0;
    long rss = 0;
    for (int run = 0; run < 5; ++run) {
      const std::size_t heap_before = heap_in_use();
      const long rss_before = rss_kib();
      auto start = std::chrono::steady_clock::now();
      auto lib = Library::open(root, Options{.blocking = blocking_pool()});
      auto end = std::chrono::steady_clock::now();
      if (!lib || (*lib)->asset_count() != static_cast<std::size_t>(count)) {
        std::fprintf(stderr, "open failed\n");
        return 1;
      }
      heap = heap_in_use() - heap_before;
      rss = std::max(rss, rss_kib() - rss_before);
      times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("%-10d %12.1f %12.1f %18.1f %14.1f %14.1f\n", count, times[times.size() / 2],
                times[0], times[times.size() / 2] * 10'000 / count, heap / 1048576.0, rss / 1024.0);
  }
  sfs::remove_all(base);
  return 0;
}
