// Library throughput, side by side in one run:
//   - list_assets latency over 50,000 assets (a filtered, sorted page; target under 20 ms),
//   - importing 100 KB files (files per second),
//   - importing one 500 MB file against a plain `cp` and fsync of the same file (target: at
//     least 55 % of that throughput, 80 % where the CPU has SHA instructions), printed as a ratio
//     beside the machine's one-core SHA-256 speed, which bounds the import (every byte is hashed
//     twice, while copied and re-read, on two threads of the pool lent to the library).
// KESTRIN_BENCH_BIG_MB overrides the size of the big file.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "lib/library/library.h"
#include "platform/core/sha256.h"
#include "platform/core/task_runtime.h"
#include "platform/core/uuid.h"

using namespace kestrin;
using namespace kestrin::library;
namespace sfs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

// The pool the application lends the library (its blocking pool).
TaskRuntime& runtime() {
  // Built on the first call and shared by the libraries this program opens one after another; as a
  // static it lasts until the process exits, so no benchmark has to manage it.
  static TaskRuntime rt(1, 16);
  return rt;
}

BlockingPool blocking_pool() {
  // The lambda captures nothing and looks the pool up at each call, so the returned function can
  // be kept for as long as the program runs.
  return [](std::function<void()> task) { runtime().spawn_blocking(std::move(task)); };
}

double ms_since(Steady::time_point t) {
  return std::chrono::duration<double, std::milli>(Steady::now() - t).count();
}

Options options() {
  Options o;
  o.app_id = "bench";
  o.app_version = "1";
  o.blocking = blocking_pool();
  return o;
}

// Failure ends the process here, so callers use the returned library without checking it.
std::unique_ptr<Library> open_or_die(const sfs::path& root) {
  auto lib = Library::open(root, options());
  if (!lib) {
    std::fprintf(stderr, "open: %s\n", lib.error().message().c_str());
    std::exit(1);
  }
  (void)(*lib)->register_kinds(
      {KindRegistration{"sample", "Sample"}, KindRegistration{"project", "Project"}});
  return std::move(*lib);
}

// The seed fixes the bytes: the same seed and size give the same file on each run. The block holds
// 131,072 words of 8 bytes, 1 MiB, and the last write is cut to what is left, so a 100,000-byte
// file takes one short write.
void write_random(const sfs::path& p, std::uint64_t bytes, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::uint64_t> block(1 << 17);
  std::ofstream out(p, std::ios::binary);
  for (std::uint64_t done = 0; done < bytes;) {
    for (auto& w : block) w = rng();
    const std::uint64_t n = std::min<std::uint64_t>(bytes - done, block.size() * 8);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    done += n;
  }
}

ImportRequest file_import(const std::string& name, const sfs::path& file) {
  ImportRequest r;
  r.kind = "sample";
  r.name = name;
  r.members = {MemberInput{MemberSource::file(file.string()), file.filename().string(), ""}};
  r.provenance = ProvenanceInput{ProvenanceMethod::kImported, "bench", "1", {}, {}};
  return r;
}

void bench_list(const sfs::path& base) {
  const sfs::path root = base / "list";
  { open_or_die(root); }
  // The first open has created the library's folders and is closed again by its own scope. Records
  // are then written straight into assets, without an import, and the second open picks them up.
  for (int i = 0; i < 50'000; ++i) {
    AssetManifest a;
    a.id = new_uuid_v4();
    a.kind = i % 3 ? "sample" : "project";
    // 7919 shares no factor with 50,000, so the numbers 0 to 49,999 each appear once, in scattered
    // order (i = 7 gives 55,433 % 50,000 = 5,433). Sorting by name therefore has real work to do.
    // Four names in five hold "Kick".
    a.name = (i % 5 ? "Kick " : "Snäre ") + std::to_string(i * 7919 % 50'000);
    a.members = {{"a.wav", "sha256:" + std::string(64, 'a'), 1, ""}};
    a.tags = {i % 2 ? "808" : "acoustic", "drums"};
    a.provenance = {ProvenanceMethod::kImported, 1, "bench", "1", {}, {}};
    a.created_at = 1'700'000'000'000ull + static_cast<std::uint64_t>(i);
    // The added 0 to 999 ms makes the update order differ from the creation order: record 32 is
    // updated at +32 + 992 = 1,024 ms, record 33 at +33 + 23 = 56 ms.
    a.updated_at = a.created_at + static_cast<std::uint64_t>(i * 31 % 1000);
    std::ofstream(root / "assets" / (a.id + ".json")) << file_form(a);
  }
  auto lib = open_or_die(root);
  struct Q {
    const char* what;
    AssetQuery q;
  };
  // The second query needs an index that is odd and not a multiple of 3, so 16,667 of the 50,000
  // records fit it. Its offset of 400 skips two pages of 200.
  const Q queries[] = {
      {"search \"kick\", by name, 50", {.search = "kick", .limit = 50}},
      {"kind + tag, by update, desc, page 3",
       {.kind = "sample",
        .tag = "808",
        .sort = AssetSort::kUpdated,
        .descending = true,
        .offset = 400,
        .limit = 200}},
      {"everything by name, first 200", {}},
  };
  std::printf("list_assets over %zu assets (target: under 20 ms)\n", lib->asset_count());
  for (const auto& q : queries) {
    std::vector<double> t;
    std::uint64_t total = 0;
    for (int i = 0; i < 15; ++i) {
      auto s = Steady::now();
      total = lib->list_assets(q.q).total;
      t.push_back(ms_since(s));
    }
    // With 15 samples, sorted, t[7] is the median, so a slow first run does not shift the result.
    std::sort(t.begin(), t.end());
    std::printf("  %-40s median %6.2f ms  (%llu matches)\n", q.what, t[t.size() / 2],
                static_cast<unsigned long long>(total));
  }
}

void bench_small_imports(const sfs::path& base) {
  const sfs::path src = base / "small";
  sfs::create_directories(src);
  constexpr int kFiles = 300;
  // The index is the seed, so the files differ in content. They are all written before the clock
  // starts.
  for (int i = 0; i < kFiles; ++i) write_random(src / (std::to_string(i) + ".wav"), 100'000, i);
  auto lib = open_or_die(base / "small-lib");
  auto s = Steady::now();
  for (int i = 0; i < kFiles; ++i) {
    auto r =
        lib->import(file_import("take " + std::to_string(i), src / (std::to_string(i) + ".wav")));
    if (!r) {
      std::fprintf(stderr, "import: %s\n", r.error().message().c_str());
      std::exit(1);
    }
  }
  const double secs = ms_since(s) / 1000;
  std::printf("import of %d files of 100 KB: %.0f files/s\n", kFiles, kFiles / secs);
}

double copy_and_sync(const sfs::path& from, const sfs::path& to) {
  auto s = Steady::now();
  const std::string cmd = "cp '" + from.string() + "' '" + to.string() + "'";
  if (std::system(cmd.c_str()) != 0) std::exit(1);
  // cp can return while the data is still only in the page cache. fsync on a new descriptor waits
  // for the file's data whichever process wrote it, and the time includes that wait.
  int fd = ::open(to.c_str(), O_RDONLY);
  ::fsync(fd);
  ::close(fd);
  return ms_since(s) / 1000;
}

// One core's SHA-256 throughput in MB/s, and whether the CPU has SHA instructions.
bool print_sha256_speed() {
  std::vector<std::uint8_t> block(1 << 20, 0x5a);
  Sha256 h;
  auto s = Steady::now();
  int mb = 0;
  // The clock is read only between blocks, so the loop runs for at least 300 ms and counts whole
  // blocks.
  while (ms_since(s) < 300) {
    h.update(block);
    ++mb;
  }
  // A block is 1 MiB, or 1.048576 MB: 600 blocks in 0.3 s give about 2,097 MB/s.
  const double speed = mb * 1.048576 / (ms_since(s) / 1000);
  bool sha_ni = false;
  std::ifstream cpu("/proc/cpuinfo");
  // The flags line is repeated for each processor, so the first one is enough. Without such a line
  // the answer stays false, which selects the 55 % target.
  for (std::string line; std::getline(cpu, line);)
    if (line.rfind("flags", 0) == 0) {
      sha_ni = line.find(" sha_ni") != std::string::npos;
      break;
    }
  std::printf("SHA-256 on one core: %.0f MB/s (%s SHA instructions)\n", speed,
              sha_ni ? "with" : "without");
  return sha_ni;
}

void bench_big_import(const sfs::path& base, bool sha_ni) {
  std::uint64_t mb = 500;
  if (const char* e = std::getenv("KESTRIN_BENCH_BIG_MB")) mb = std::strtoull(e, nullptr, 10);
  const sfs::path big = base / "big.wav";
  write_random(big, mb * 1'000'000, 99);
  // Warm the page cache the same way for both.
  copy_and_sync(big, base / "warm.wav");
  sfs::remove(base / "warm.wav");
  std::vector<double> cp_s, lib_s;
  // Copy and import take turns, so a slow spell of the machine tends to touch both. Each import
  // gets a new library folder and so never finds the file already stored.
  for (int run = 0; run < 3; ++run) {
    cp_s.push_back(copy_and_sync(big, base / "copy.wav"));
    sfs::remove(base / "copy.wav");
    auto lib = open_or_die(base / ("big-lib-" + std::to_string(run)));
    auto s = Steady::now();
    auto r = lib->import(file_import("Big", big));
    lib_s.push_back(ms_since(s) / 1000);
    if (!r) {
      std::fprintf(stderr, "import: %s\n", r.error().message().c_str());
      std::exit(1);
    }
    // The library is destroyed before its folder is deleted, and the deletion frees the disk space
    // for the next run.
    lib.reset();
    sfs::remove_all(base / ("big-lib-" + std::to_string(run)));
  }
  std::sort(cp_s.begin(), cp_s.end());
  std::sort(lib_s.begin(), lib_s.end());
  // Index 1 of three sorted times is the median. For 500 MB, a copy of 1.0 s and an import of 1.6
  // s give 500 and 312.5 MB/s, a ratio of 62.5 %.
  const double cp = mb / cp_s[1], imp = mb / lib_s[1];
  std::printf(
      "import of one %llu MB file: %.0f MB/s; cp + fsync: %.0f MB/s; ratio %.0f %% of the plain "
      "copy (target: at least %d %%)\n",
      static_cast<unsigned long long>(mb), imp, cp, 100 * imp / cp, sha_ni ? 80 : 55);
}

}  // namespace

int main() {
  // mkdtemp replaces the six X characters in place, so it needs a writable string.
  std::string tmpl = (sfs::temp_directory_path() / "kestrin-bench-lib-XXXXXX").string();
  const sfs::path base = ::mkdtemp(tmpl.data());
  bench_list(base);
  bench_small_imports(base);
  const bool sha_ni = print_sha256_speed();
  bench_big_import(base, sha_ni);
  sfs::remove_all(base);
  return 0;
}
