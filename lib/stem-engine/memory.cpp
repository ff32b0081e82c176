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

// The "inactive_file" count of a memory.stat text; 0 when absent.
std::uint64_t inactive_file(const std::optional<std::string>& stat) {
  if (!stat) return 0;
  std::istringstream lines(*stat);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("inactive_file ", 0) == 0) {
      return parse_u64(std::string_view(line).substr(14)).value_or(0);
    }
  }
  return 0;
}

}  // namespace

linux_probe::linux_probe(std::filesystem::path root) : root_(std::move(root)) {}

std::optional<linux_probe::limit> linux_probe::cgroup_limit() const {
  const auto groups = read_text(root_ / "proc/self/cgroup");
  if (!groups) return std::nullopt;
  // cgroup v2: the single line "0::/path".
  std::istringstream lines(*groups);
  std::string line;
  std::string rel;
  bool found = false;
  while (std::getline(lines, line)) {
    if (line.rfind("0::", 0) == 0) {
      rel = line.substr(3);
      found = true;
      break;
    }
  }
  if (!found) return std::nullopt;
  std::filesystem::path dir = root_ / "sys/fs/cgroup";
  std::filesystem::path group = dir;
  for (const auto& part : std::filesystem::path(rel).relative_path()) group /= part;
  // The tightest limit between the process's group and the hierarchy's root.
  std::optional<limit> best;
  for (std::filesystem::path p = group;; p = p.parent_path()) {
    const auto max_text = read_text(p / "memory.max");
    const auto max = max_text ? parse_u64(*max_text) : std::nullopt;  // "max": no limit
    if (max) {
      const auto cur_text = read_text(p / "memory.current");
      const std::uint64_t current = cur_text ? parse_u64(*cur_text).value_or(0) : 0;
      // memory.current includes page cache the kernel drops under pressure; counting it as used
      // refused runs in a group that had merely read many files.
      const std::uint64_t cache = std::min(current, inactive_file(read_text(p / "memory.stat")));
      const limit here{*max, current - cache};
      if (!best || here.room() < best->room()) best = here;
    }
    if (p.string().size() <= dir.string().size()) break;
  }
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
