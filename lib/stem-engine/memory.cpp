#include "lib/stem-engine/memory.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

namespace vantorel_stem_engine {

namespace memory {

namespace {

std::optional<std::string> read_text(const std::filesystem::path& p) {
  std::ifstream f(p);
  if (!f) return std::nullopt;
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::optional<std::uint64_t> parse_u64(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.remove_suffix(1);
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// A counter of a memory.stat text ("inactive_file 123"); 0 when absent.
std::uint64_t stat_value(const std::optional<std::string>& stat, std::string_view key) {
  if (!stat) return 0;
  std::istringstream lines(*stat);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 &&
        line[key.size()] == ' ') {
      return parse_u64(std::string_view(line).substr(key.size() + 1)).value_or(0);
    }
  }
  return 0;
}

// cgroup v1 writes "no limit" as the largest page-aligned counter (about 2^63); anything this
// large is no limit on any machine.
constexpr std::uint64_t kV1Unlimited = 1ull << 60;

}  // namespace

linux_probe::linux_probe(std::filesystem::path root) : root_(std::move(root)) {}

std::optional<linux_probe::limit> linux_probe::cgroup_limit() const {
  const auto groups = read_text(root_ / "proc/self/cgroup");
  if (!groups) return std::nullopt;
  // v2: the line "0::/path". v1: "<id>:<controllers>:/path" with "memory" among the controllers,
  // its hierarchy mounted at /sys/fs/cgroup/memory. A hybrid system may list both; the tighter
  // limit holds.
  std::optional<std::string> v2_rel;
  std::optional<std::string> v1_rel;
  std::istringstream lines(*groups);
  std::string line;
  while (std::getline(lines, line)) {
    const auto a = line.find(':');
    const auto b = a == std::string::npos ? std::string::npos : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    const std::string_view controllers = std::string_view(line).substr(a + 1, b - a - 1);
    const std::string rel = line.substr(b + 1);
    if (line.compare(0, a, "0") == 0 && controllers.empty()) {
      v2_rel = rel;
      continue;
    }
    for (std::size_t at = 0; at <= controllers.size();) {
      const auto comma = std::min(controllers.find(',', at), controllers.size());
      if (controllers.substr(at, comma - at) == "memory") v1_rel = rel;
      at = comma + 1;
    }
  }
  std::optional<limit> best;
  const auto walk = [&](const std::filesystem::path& dir, const std::string& rel, bool v1) {
    std::filesystem::path group = dir;
    for (const auto& part : std::filesystem::path(rel).relative_path()) group /= part;
    // The tightest limit between the process's group and the hierarchy's root. Inside a
    // container the group's own path may not exist under the mount; its root is then the
    // container's group, which the walk still reaches.
    for (std::filesystem::path p = group;; p = p.parent_path()) {
      const auto max_text = read_text(p / (v1 ? "memory.limit_in_bytes" : "memory.max"));
      auto max = max_text ? parse_u64(*max_text) : std::nullopt;  // v2 "max": no limit
      if (v1 && max && *max >= kV1Unlimited) max.reset();
      if (max) {
        const auto cur_text = read_text(p / (v1 ? "memory.usage_in_bytes" : "memory.current"));
        const std::uint64_t current = cur_text ? parse_u64(*cur_text).value_or(0) : 0;
        // The usage includes page cache the kernel drops under pressure; counting it as used
        // refused runs in a group that had merely read many files.
        const auto stat = read_text(p / "memory.stat");
        std::uint64_t inactive = stat_value(stat, "inactive_file");
        if (v1) inactive = std::max(inactive, stat_value(stat, "total_inactive_file"));
        const limit here{*max, current - std::min(current, inactive)};
        if (!best || here.room() < best->room()) best = here;
      }
      if (p.string().size() <= dir.string().size()) break;
    }
  };
  if (v2_rel) walk(root_ / "sys/fs/cgroup", *v2_rel, false);
  if (v1_rel) walk(root_ / "sys/fs/cgroup/memory", *v1_rel, true);
  return best;
}

std::optional<std::uint64_t> linux_probe::available_bytes() const {
  const auto info = read_text(root_ / "proc/meminfo");
  std::optional<std::uint64_t> avail;
  if (info) {
    std::istringstream lines(*info);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("MemAvailable:", 0) != 0) continue;
      std::string_view rest(line);
      rest.remove_prefix(13);
      const auto kb = rest.find("kB");
      const auto v = parse_u64(rest.substr(0, kb == std::string_view::npos ? rest.size() : kb));
      if (v && *v <= UINT64_MAX / 1024) avail = *v * 1024;
      break;
    }
  }
  if (!avail) return std::nullopt;
  if (const auto l = cgroup_limit()) {
    if (l->room() < *avail) avail = l->room();
  }
  return avail;
}

std::optional<std::uint64_t> linux_probe::total_memory_bytes() const {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long size = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || size <= 0) return std::nullopt;
  std::uint64_t total = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size);
  if (const auto l = cgroup_limit()) total = std::min(total, l->max);
  if (total == 0) return std::nullopt;
  return total;
}

std::optional<unsigned> linux_probe::processor_count() const {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (n <= 0) return std::nullopt;
  return static_cast<unsigned>(n);
}

std::optional<std::uint64_t> linux_probe::resident_bytes() const {
  // statm: total and resident size in pages.
  const auto text = read_text(root_ / "proc/self/statm");
  const long page = ::sysconf(_SC_PAGE_SIZE);
  if (!text || page <= 0) return std::nullopt;
  std::istringstream fields(*text);
  std::uint64_t total = 0, resident = 0;
  if (!(fields >> total >> resident)) return std::nullopt;
  if (resident > UINT64_MAX / static_cast<std::uint64_t>(page)) return std::nullopt;
  return resident * static_cast<std::uint64_t>(page);
}

const probe& system_probe() {
  static const linux_probe p;
  return p;
}

std::optional<std::uint64_t> available_bytes() {
  return system_probe().available_bytes();
}

}  // namespace memory

namespace backend {

std::expected<void, std::string> check_available_memory(std::optional<std::uint64_t> free_bytes) {
  if (free_bytes && *free_bytes < kMinimumFreeBytes) return std::unexpected(kLowMemoryText);
  return {};
}

}  // namespace backend
}  // namespace vantorel_stem_engine
