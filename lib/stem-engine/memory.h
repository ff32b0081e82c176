#pragma once
// Free and installed memory and the processor count, for the stem engine's memory rules: a
// Linux reading (/proc/meminfo MemAvailable, cgroup v2 limits when set, sysconf) and a fake.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace vantorel_stem_engine {

namespace memory {

class probe {
 public:
  virtual ~probe() = default;
  // Free memory in bytes; none when it cannot be read.
  virtual std::optional<std::uint64_t> available_bytes() const = 0;
  virtual std::optional<std::uint64_t> total_memory_bytes() const = 0;
  virtual std::optional<unsigned> processor_count() const = 0;
  // The process's resident size in bytes; none when it cannot be read.
  virtual std::optional<std::uint64_t> resident_bytes() const = 0;
};

// Reads <root>/proc/meminfo, <root>/proc/self/cgroup and <root>/sys/fs/cgroup; the root is
// "/" outside tests. A cgroup limit (v2 memory.max, or v1 memory.limit_in_bytes under
// /sys/fs/cgroup/memory, of the process's group or any ancestor)
// lowers both readings to what the group may still use; its inactive file cache counts as free,
// as MemAvailable counts it.
class linux_probe : public probe {
 public:
  explicit linux_probe(std::filesystem::path root = "/");
  std::optional<std::uint64_t> available_bytes() const override;
  std::optional<std::uint64_t> total_memory_bytes() const override;
  std::optional<unsigned> processor_count() const override;
  std::optional<std::uint64_t> resident_bytes() const override;  // /proc/self/statm

 private:
  struct limit {
    std::uint64_t max;
    std::uint64_t current;  // memory.current less the group's inactive file cache
    std::uint64_t room() const { return max > current ? max - current : 0; }
  };
  std::optional<limit> cgroup_limit() const;
  std::filesystem::path root_;
};

class fake_probe : public probe {
 public:
  std::optional<std::uint64_t> available;
  std::optional<std::uint64_t> total;
  std::optional<unsigned> processors;
  std::optional<std::uint64_t> available_bytes() const override { return available; }
  std::optional<std::uint64_t> total_memory_bytes() const override { return total; }
  std::optional<unsigned> processor_count() const override { return processors; }
  // Read from the sampler's thread while the test changes it; negative: cannot be read.
  std::atomic<std::int64_t> resident{-1};
  std::optional<std::uint64_t> resident_bytes() const override {
    const auto r = resident.load();
    return r < 0 ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(r));
  }
};

// The process-wide Linux probe.
const probe& system_probe();
std::optional<std::uint64_t> available_bytes();

}  // namespace memory

namespace backend {

inline constexpr char kLowMemoryText[] =
    "There isn't enough free memory to split stems right now. Close other apps and try again.";
// The first memory tier: 4.2 GB plus a 256 MiB margin.
inline constexpr std::uint64_t kMinimumFreeBytes = 4468435456ull;

// Refuses a known free-memory count below the first tier; an unknown count passes.
std::expected<void, std::string> check_available_memory(std::optional<std::uint64_t> free_bytes);

}  // namespace backend
}  // namespace vantorel_stem_engine
