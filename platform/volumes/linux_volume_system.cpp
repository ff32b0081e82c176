#include "platform/volumes/linux_volume_system.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <limits>
#include <system_error>

#include "platform/core/fs/durable.h"

namespace kestrin::volumes {

namespace sfs = std::filesystem;

namespace {

// Sysfs attributes and udev records are a few bytes; anything longer is not one. The mount table
// of a machine with many containers runs to hundreds of kilobytes.
constexpr std::uint64_t kSmallFileCap = 64 * 1024;
constexpr std::uint64_t kMountTableCap = 16 * 1024 * 1024;

std::optional<std::string> read_small(const Path& path, std::uint64_t cap = kSmallFileCap) {
  auto text = fs::read_file(*fs::posix_fs(), path, 0, cap);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::string_view trim_line_end(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// "\040" and the like, as the kernel escapes spaces, tabs, new lines and backslashes.
std::string decode_octal(std::string_view s) {
  auto oct = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && oct(s[i + 1]) && oct(s[i + 2]) && oct(s[i + 3])) {
      out.push_back(
          static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

std::vector<std::string_view> split_spaces(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ') ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

std::optional<unsigned> parse_unsigned(std::string_view s) {
  if (s.empty() || s.size() > 9) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v;
}

// A sysfs USB id: up to four hexadecimal digits.
std::optional<std::uint16_t> parse_usb_id(std::string_view s) {
  s = trim(s);
  if (s.empty() || s.size() > 4) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    v = v * 16 + d;
  }
  return static_cast<std::uint16_t>(v);
}

// A kernel block device name: one path component, nothing that could walk out of /sys.
bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

bool present(const Path& p) {
  std::error_code ec;
  return sfs::exists(p, ec);
}

std::optional<Path> real(const Path& p) {
  std::error_code ec;
  auto r = sfs::canonical(p, ec);
  if (ec) return std::nullopt;
  return r;
}

}  // namespace

LinuxVolumePaths LinuxVolumePaths::system() {
  LinuxVolumePaths p;
  if (const char* user = std::getenv("USER")) p.user = user;
  return p;
}

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
  std::vector<MountEntry> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    auto fields = split_spaces(line);
    // id parent major:minor root mount-point options [optional...] - fstype source super-options
    if (fields.size() < 7) continue;
    auto colon = fields[2].find(':');
    if (colon == std::string_view::npos) continue;
    auto major = parse_unsigned(fields[2].substr(0, colon));
    auto minor = parse_unsigned(fields[2].substr(colon + 1));
    if (!major || !minor) continue;
    std::size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (dash + 1 >= fields.size()) continue;
    out.push_back(
        MountEntry{*major, *minor, decode_octal(fields[4]), decode_octal(fields[dash + 1])});
  }
  return out;
}

LinuxVolumeSystem::LinuxVolumeSystem(LinuxVolumePaths paths) : paths_(std::move(paths)) {}

std::vector<Path> LinuxVolumeSystem::mount_roots() {
  return default_mount_roots(paths_.user);
}

std::optional<std::string> LinuxVolumeSystem::fstype_for(const Path& mount, unsigned major,
                                                         unsigned minor) {
  auto text = read_small(paths_.mountinfo, kMountTableCap);
  if (!text) return std::nullopt;
  std::optional<std::string> found;
  auto here = real(mount).value_or(mount);
  for (const auto& e : parse_mountinfo(*text)) {
    if (e.major != major || e.minor != minor) continue;
    // The mount at this very folder wins; otherwise the last one mounted with the device.
    if (same_path(e.mount_point, here)) return e.fstype;
    found = e.fstype;
  }
  return found;
}

std::optional<std::string> LinuxVolumeSystem::filesystem_type(const Path& mount) {
  struct stat st {};
  if (::stat(mount.c_str(), &st) != 0) return std::nullopt;
  return fstype_for(mount, ::major(st.st_dev), ::minor(st.st_dev));
}

std::optional<fs::VolumeStat> LinuxVolumeSystem::volume_stat(const Path& path) {
  auto st = fs::posix_fs()->statvfs(path);
  if (!st) return std::nullopt;
  return *st;
}

std::optional<DiskInfo> LinuxVolumeSystem::disk_info(const Path& mount) {
  struct stat st {};
  if (::stat(mount.c_str(), &st) != 0) return std::nullopt;
  const unsigned major = ::major(st.st_dev);
  const unsigned minor = ::minor(st.st_dev);
  const std::string number = std::to_string(major) + ":" + std::to_string(minor);
  auto dev = real(paths_.sys / "dev" / "block" / number);
  if (!dev) return std::nullopt;  // not on a block device (tmpfs, overlay, network)
  DiskInfo info;
  info.device = dev->filename().string();
  if (!plain_name(info.device)) return std::nullopt;
  info.whole_disk = info.device;
  if (present(*dev / "partition")) {
    auto parent = dev->parent_path().filename().string();
    if (plain_name(parent)) info.whole_disk = parent;
  }
  if (auto record = read_small(paths_.udev_data / ("b" + number))) {
    std::string_view rest = *record;
    while (!rest.empty()) {
      auto nl = rest.find('\n');
      auto line = trim_line_end(rest.substr(0, nl));
      rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
      constexpr std::string_view kUuid = "E:ID_FS_UUID=";
      if (line.starts_with(kUuid) && line.size() > kUuid.size())
        info.volume_uuid = std::string(line.substr(kUuid.size()));
    }
  }
  info.filesystem = fstype_for(mount, major, minor);
  if (auto sectors = read_small(*dev / "size")) {
    auto s = trim(*sectors);
    std::uint64_t n = 0;
    bool ok = !s.empty();
    for (char c : s) {
      if (c < '0' || c > '9' || n > std::numeric_limits<std::uint64_t>::max() / 10) {
        ok = false;
        break;
      }
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // The kernel counts 512-byte sectors whatever the device's own block size.
    if (ok) {
      info.total_size = n > std::numeric_limits<std::uint64_t>::max() / 512
                            ? std::numeric_limits<std::uint64_t>::max()
                            : n * 512;
    }
  }
  return info;
}

std::optional<UsbDevice> LinuxVolumeSystem::usb_device(std::string_view whole_disk) {
  if (!plain_name(whole_disk)) return std::nullopt;
  auto sys = real(paths_.sys);
  auto disk = real(paths_.sys / "class" / "block" / std::string(whole_disk));
  if (!sys || !disk) return std::nullopt;
  // Walk up from the disk, never above /sys: the first folder with both ids is the device.
  for (Path p = *disk; p != *sys && p != p.parent_path(); p = p.parent_path()) {
    auto [end, _] = std::mismatch(sys->begin(), sys->end(), p.begin(), p.end());
    if (end != sys->end()) return std::nullopt;
    if (!present(p / "idVendor") || !present(p / "idProduct")) continue;
    auto vendor = read_small(p / "idVendor");
    auto product = read_small(p / "idProduct");
    auto vid = vendor ? parse_usb_id(*vendor) : std::nullopt;
    auto pid = product ? parse_usb_id(*product) : std::nullopt;
    if (!vid || !pid) return std::nullopt;
    UsbDevice out;
    out.vendor_id = *vid;
    out.product_id = *pid;
    if (auto serial = read_small(p / "serial")) out.serial = std::string(trim_line_end(*serial));
    if (auto name = read_small(p / "product")) out.product_name = std::string(trim_line_end(*name));
    return out;
  }
  return std::nullopt;
}

bool LinuxVolumeSystem::is_whole_disk(std::string_view name) {
  if (!plain_name(name)) return false;
  const Path dev = paths_.sys / "class" / "block" / std::string(name);
  return present(dev) && !present(dev / "partition");
}

std::shared_ptr<VolumeSystem> make_linux_volume_system() {
  return std::make_shared<LinuxVolumeSystem>();
}

}  // namespace kestrin::volumes
