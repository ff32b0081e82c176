// The Linux memory reading against fake /proc and cgroup trees, and the refusal threshold.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "lib/stem-engine/memory.h"
#include "platform/core/testing/temp_dir.h"

namespace vantorel_stem_engine {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders first, since an ofstream makes files but not directories. The stream
// is a temporary, so it is flushed and closed by the end of the statement and a probe built
// afterwards reads the complete text.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// Each row's answer is the smallest of MemAvailable and the room left in the group and its parent.
// In "group limit", 3000000 - 1000000 leaves 2000000, below the 4194304 bytes of 4096 kB. In
// "parent limit tighter" the group has no limit and the parent has no memory.current, so the
// parent's whole 1500000 counts as room. In "over the limit", 100 - 200 must give 0 and not wrap
// round to a huge unsigned number.
TEST(LinuxProbe, ReadsMemAvailableAndHonoursCgroupLimits) {
  struct pcase {
    const char* what;
    const char* meminfo;
    const char* cgroup;     // /proc/self/cgroup, or nullptr
    const char* group_max;  // memory.max of the process's group
    const char* group_cur;
    const char* parent_max;  // memory.max of its parent
    // An empty value means the memory could not be read, which is a different answer from 0, where
    // it was read and no room is left.
    std::optional<std::uint64_t> want;
  } cases[] = {
      {"plain", "MemTotal: 100 kB\nMemFree: 5 kB\nMemAvailable:   2048 kB\n", nullptr, nullptr,
       nullptr, nullptr, 2048u * 1024},
      {"no MemAvailable", "MemTotal: 100 kB\n", nullptr, nullptr, nullptr, nullptr, std::nullopt},
      {"unlimited group", "MemAvailable: 4096 kB\n", "0::/app.slice/run\n", "max\n", "10\n",
       "max\n", 4096u * 1024},
      {"group limit", "MemAvailable: 4096 kB\n", "0::/app.slice/run\n", "3000000\n", "1000000\n",
       "max\n", 2000000u},
      {"parent limit tighter", "MemAvailable: 4096 kB\n", "0::/app.slice/run\n", "max\n", "0\n",
       "1500000\n", 1500000u},
      {"over the limit", "MemAvailable: 4096 kB\n", "0::/run\n", "100\n", "200\n", nullptr, 0u},
      {"cgroup v1 only", "MemAvailable: 8 kB\n", "4:memory:/x\n", nullptr, nullptr, nullptr,
       8u * 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kestrin::testing::TempDir root;
    write(root.path / "proc/meminfo", c.meminfo);
    if (c.cgroup) write(root.path / "proc/self/cgroup", c.cgroup);
    // Takes the group's path out of a v2 line by dropping the four characters "0::/" and the final
    // newline: "0::/app.slice/run\n" has 18 characters, so substr(4, 13) gives "app.slice/run".
    // The leading slash has to go because joining an absolute path with / discards the left side,
    // and the files would land outside the temporary root. A v1 line or no line gives an empty
    // group, and those rows write no group files.
    const std::string group =
        c.cgroup && std::string(c.cgroup).rfind("0::", 0) == 0
            ? std::string(c.cgroup).substr(4, std::string(c.cgroup).size() - 5)
            : "";
    const fs::path gdir = root.path / "sys/fs/cgroup" / group;
    if (c.group_max) write(gdir / "memory.max", c.group_max);
    if (c.group_cur) write(gdir / "memory.current", c.group_cur);
    // For "app.slice/run" this is the app.slice folder, one level above the process's own group. A
    // limit there binds the group too, even when the group's own file says "max".
    if (c.parent_max) write(gdir.parent_path() / "memory.max", c.parent_max);
    const memory::linux_probe probe(root.path);
    EXPECT_EQ(probe.available_bytes(), c.want);
  }
}

// The group has a limit of 3000000 and a usage of 2000000, so 1000000 is free before any cache is
// counted. With 1500000 of inactive cache, usage drops to 500000 and 2500000 is free; the
// active_file line adds nothing. Cache larger than the usage brings usage down to 0 and no
// further, so the answer stops at the limit, 3000000.
TEST(LinuxProbe, InactiveFileCacheInAGroupCountsAsFree) {
  // A group near its limit only because it read many files may still use that cache.
  struct scase {
    const char* what;
    const char* stat;  // memory.stat, or nullptr
    std::uint64_t want;
  } cases[] = {
      {"no memory.stat", nullptr, 1000000u},
      {"cache dropped from use", "anon 500000\ninactive_file 1500000\nactive_file 10\n", 2500000u},
      {"more cache than use", "inactive_file 9000000\n", 3000000u},
      {"no inactive_file line", "anon 5\n", 1000000u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kestrin::testing::TempDir root;
    // 8000 kB is 8192000 bytes, more than the group's whole limit, so the expected values come
    // from the group and never from this line.
    write(root.path / "proc/meminfo", "MemAvailable: 8000 kB\n");
    write(root.path / "proc/self/cgroup", "0::/app\n");
    write(root.path / "sys/fs/cgroup/app/memory.max", "3000000\n");
    write(root.path / "sys/fs/cgroup/app/memory.current", "2000000\n");
    if (c.stat) write(root.path / "sys/fs/cgroup/app/memory.stat", c.stat);
    EXPECT_EQ(memory::linux_probe(root.path).available_bytes(), c.want);
  }
}

// The limit less usage is worked out as for v2. In "controllers listed together" the
// total_inactive_file line is the one that counts: 2500000 - 1000000 leaves 1500000 in use, and
// 3000000 - 1500000 is 1500000 free. Using inactive_file's 10 would give 500010. Where a row has
// no usage file, the whole limit is free. An unlimited or unparsable limit leaves the 8192000
// bytes from meminfo.
TEST(LinuxProbe, HonoursCgroupV1MemoryLimits) {
  // v1 keeps the memory controller in its own hierarchy, with its own file names and a huge
  // number for "no limit"; hybrid systems list a v2 group as well.
  struct vcase {
    const char* what;
    const char* cgroup;                                      // /proc/self/cgroup
    // The paths are relative so that they join under the temporary root. Names starting with
    // "memory/" belong to the v1 hierarchy, while "user.slice/memory.max" is the v2 group in the
    // hybrid row.
    std::vector<std::pair<const char*, const char*>> files;  // under sys/fs/cgroup
    std::optional<std::uint64_t> want;
  } cases[] = {
      {"group limit less usage",
       "12:pids:/docker/abc\n5:memory:/docker/abc\n1:name=systemd:/docker/abc\n",
       {{"memory/docker/abc/memory.limit_in_bytes", "3000000\n"},
        {"memory/docker/abc/memory.usage_in_bytes", "1000000\n"}},
       2000000u},
      {"controllers listed together",
       "7:cpu,memory,cpuacct:/app\n",
       {{"memory/app/memory.limit_in_bytes", "3000000\n"},
        {"memory/app/memory.usage_in_bytes", "2500000\n"},
        {"memory/app/memory.stat", "cache 9\ninactive_file 10\ntotal_inactive_file 1000000\n"}},
       1500000u},
      {"unlimited is no limit",
       "5:memory:/app\n",
       {{"memory/app/memory.limit_in_bytes", "9223372036854771712\n"},
        {"memory/app/memory.usage_in_bytes", "5\n"}},
       8192000u},
      {"inside a container: only the mount's root",
       "5:memory:/docker/abc\n",
       {{"memory/memory.limit_in_bytes", "1000000\n"}, {"memory/memory.usage_in_bytes", "0\n"}},
       1000000u},
      {"parent tighter",
       "5:memory:/a/b\n",
       {{"memory/a/b/memory.limit_in_bytes", "5000000\n"},
        {"memory/a/memory.limit_in_bytes", "1200000\n"}},
       1200000u},
      {"hybrid: the tighter of v1 and v2",
       "0::/user.slice\n5:memory:/user.slice\n",
       {{"user.slice/memory.max", "4000000\n"},
        {"memory/user.slice/memory.limit_in_bytes", "900000\n"}},
       900000u},
      {"over the limit",
       "5:memory:/x\n",
       {{"memory/x/memory.limit_in_bytes", "100\n"}, {"memory/x/memory.usage_in_bytes", "200\n"}},
       0u},
      {"garbage limit", "5:memory:/x\n", {{"memory/x/memory.limit_in_bytes", "lots\n"}}, 8192000u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kestrin::testing::TempDir root;
    write(root.path / "proc/meminfo", "MemAvailable: 8000 kB\n");
    write(root.path / "proc/self/cgroup", c.cgroup);
    for (const auto& [name, text] : c.files) write(root.path / "sys/fs/cgroup" / name, text);
    const memory::linux_probe probe(root.path);
    EXPECT_EQ(probe.available_bytes(), c.want);
  }
  // The installed memory is capped by the limit as well.
  kestrin::testing::TempDir root;
  // This root has no meminfo at all, so the group's limit alone must supply the total. No usage is
  // taken off, because this is the installed size and not what is free.
  write(root.path / "proc/self/cgroup", "5:memory:/x\n");
  write(root.path / "sys/fs/cgroup/memory/x/memory.limit_in_bytes", "1000000\n");
  EXPECT_EQ(memory::linux_probe(root.path).total_memory_bytes(), 1000000u);
}

// Uses the real system paths, so only lower bounds can be checked. value_or(0) turns a missing
// reading into a failed comparison.
TEST(LinuxProbe, ReadsThisMachine) {
  const memory::linux_probe probe;
  EXPECT_TRUE(probe.total_memory_bytes().has_value());
  EXPECT_GE(probe.processor_count().value_or(0), 1u);
  EXPECT_GT(probe.resident_bytes().value_or(0), 0u);
}

TEST(LinuxProbe, ResidentSizeFromStatm) {
  // The page size comes from the running system because statm counts pages and the size differs
  // between machines. The second field is the resident one: with 4096-byte pages, 25 pages make
  // 102400 bytes.
  const long page = ::sysconf(_SC_PAGE_SIZE);
  struct Case {
    const char* statm;  // nullptr: no file
    std::optional<std::uint64_t> want;
  } cases[] = {
      {"1000 25 10 1 0 30 0\n", 25 * static_cast<std::uint64_t>(page)},
      {"1000\n", std::nullopt},
      {"lots of pages\n", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    kestrin::testing::TempDir root;
    if (c.statm) write(root.path / "proc/self/statm", c.statm);
    EXPECT_EQ(memory::linux_probe(root.path).resident_bytes(), c.want) << (c.statm ? c.statm : "");
  }
}

// The threshold is inclusive: 4468435456 bytes pass and one byte less is refused. An unknown
// amount passes as well, so a system whose memory can't be read is not kept from splitting.
TEST(CheckAvailableMemory, RefusesBelowTheFirstTier) {
  EXPECT_TRUE(backend::check_available_memory(4468435456ull).has_value());
  EXPECT_EQ(backend::check_available_memory(4468435455ull).error(),
            "There isn't enough free memory to split stems right now. Close other apps and try "
            "again.");
  EXPECT_TRUE(backend::check_available_memory(std::nullopt).has_value());
}

}  // namespace
}  // namespace vantorel_stem_engine
