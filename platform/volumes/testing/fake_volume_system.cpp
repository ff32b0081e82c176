/*
 * Answers the volume and eject interfaces from tables held in memory, so no real disk is needed.
 * Setters store facts under a folder key or a disk name, and the queries look them up, giving
 * nothing for an unknown key. Setters and queries lock their object's one mutex, so they may run
 * on different threads. Ejects are logged first, then answered from a queue.
 */
#include "platform/volumes/testing/fake_volume_system.h"

#include <algorithm>
#include <system_error>

namespace kestrin::volumes::testing {

namespace {

// One spelling per folder: its components joined.
std::string key_of(const Path& p) {
  std::string out;
  // The NUL after each component keeps the boundaries: "a" then "b" gives a different key from the
  // single component "ab".
  for (const auto& part : path_components(p)) out += part + '\0';
  return out;
}

}  // namespace

void FakeVolumeSystem::set_roots(std::vector<Path> roots) {
  std::lock_guard lock(mu_);
  roots_ = std::move(roots);
}

void FakeVolumeSystem::set_mount(const Path& mount, Mount facts) {
  std::lock_guard lock(mu_);
  mounts_[key_of(mount)] = std::move(facts);
}

void FakeVolumeSystem::remove_mount(const Path& mount) {
  std::lock_guard lock(mu_);
  mounts_.erase(key_of(mount));
}

void FakeVolumeSystem::set_usb(const std::string& whole_disk, std::optional<UsbDevice> device) {
  std::lock_guard lock(mu_);
  usb_[whole_disk] = std::move(device);
}

void FakeVolumeSystem::set_whole_disks(std::vector<std::string> names) {
  std::lock_guard lock(mu_);
  whole_disks_ = std::move(names);
}

void FakeVolumeSystem::add_mic(const Path& mount, const std::string& whole_disk,
                               std::optional<std::string> serial, std::string volume_uuid,
                               std::uint64_t clusters) {
  Mount m;
  m.filesystem = "vfat";
  m.stat = fs::VolumeStat{2048, 2048, clusters, clusters * 400 / 512};
  m.disk = DiskInfo{whole_disk, whole_disk, std::move(volume_uuid), "vfat", clusters * 2048};
  set_mount(mount, std::move(m));
  set_usb(whole_disk, UsbDevice{0x2367, 0x0620, std::move(serial), "EP-2350"});
  // Locked only now: set_mount and set_usb take mu_ themselves, and a std::mutex must not be
  // locked again by the thread that holds it.
  std::lock_guard lock(mu_);
  if (std::find(whole_disks_.begin(), whole_disks_.end(), whole_disk) == whole_disks_.end())
    whole_disks_.push_back(whole_disk);
}

int FakeVolumeSystem::disk_queries() const {
  std::lock_guard lock(mu_);
  return disk_queries_;
}

int FakeVolumeSystem::usb_queries() const {
  std::lock_guard lock(mu_);
  return usb_queries_;
}

// The caller must hold mu_, and may use the pointer only while it does, because it points into
// mounts_.
const FakeVolumeSystem::Mount* FakeVolumeSystem::find(const Path& mount) const {
  auto it = mounts_.find(key_of(mount));
  return it == mounts_.end() ? nullptr : &it->second;
}

std::vector<Path> FakeVolumeSystem::mount_roots() {
  std::lock_guard lock(mu_);
  return roots_;
}

std::optional<std::string> FakeVolumeSystem::filesystem_type(const Path& mount) {
  std::lock_guard lock(mu_);
  auto m = find(mount);
  return m ? m->filesystem : std::nullopt;
}

void FakeVolumeSystem::measure_free_from_files(const Path& mount) {
  std::lock_guard lock(mu_);
  // An unknown mount is ignored, and a later set_mount replaces the flag with the rest of the
  // facts, so call this after the mount is set.
  if (auto it = mounts_.find(key_of(mount)); it != mounts_.end()) it->second.free_from_files = true;
}

std::optional<fs::VolumeStat> FakeVolumeSystem::volume_stat(const Path& path) {
  std::lock_guard lock(mu_);
  auto m = find(path);
  if (!m || !m->stat) return std::nullopt;
  // A copy, so the stored figures stay as given and each query counts the files afresh.
  fs::VolumeStat stat = *m->stat;
  if (m->free_from_files && stat.fragment_size > 0) {
    std::uint64_t used = 0;
    std::error_code ec;
    // The error_code overloads keep the walk from throwing; an error ends it, and the files
    // counted so far still stand.
    for (std::filesystem::recursive_directory_iterator it(path, ec), end; !ec && it != end;
         it.increment(ec)) {
      std::error_code size_ec;
      if (!it->is_regular_file(size_ec)) continue;
      const auto size = it->file_size(size_ec);
      // Rounds up to whole fragments: with 2048-byte fragments, 1 byte takes 1, 2049 bytes take 2
      // and an empty file takes none.
      if (!size_ec) used += (size + stat.fragment_size - 1) / stat.fragment_size;
    }
    // The subtraction is unsigned, so files larger than the volume must give 0 instead of wrapping
    // round.
    stat.blocks_available = stat.blocks > used ? stat.blocks - used : 0;
  }
  return stat;
}

std::optional<DiskInfo> FakeVolumeSystem::disk_info(const Path& mount) {
  std::lock_guard lock(mu_);
  // Counted before the lookup, so a query for an unknown mount counts too.
  ++disk_queries_;
  auto m = find(mount);
  return m ? m->disk : std::nullopt;
}

std::optional<UsbDevice> FakeVolumeSystem::usb_device(std::string_view whole_disk) {
  std::lock_guard lock(mu_);
  ++usb_queries_;
  auto it = usb_.find(whole_disk);
  // A disk never set and a disk set to no device read the same.
  return it == usb_.end() ? std::nullopt : it->second;
}

bool FakeVolumeSystem::is_whole_disk(std::string_view name) {
  std::lock_guard lock(mu_);
  return std::find(whole_disks_.begin(), whole_disks_.end(), name) != whole_disks_.end();
}

void FakeEjector::push(EjectResult result) {
  std::lock_guard lock(mu_);
  script_.push_back(std::move(result));
}

std::vector<std::string> FakeEjector::ejected() const {
  std::lock_guard lock(mu_);
  return calls_;
}

EjectResult FakeEjector::eject(std::string_view whole_disk) {
  std::lock_guard lock(mu_);
  calls_.emplace_back(whole_disk);
  if (script_.empty()) return {};
  auto r = std::move(script_.front());
  script_.pop_front();
  return r;
}

// Created on first use and kept for the whole process, so whatever one test sets is still there
// for the next.
std::shared_ptr<FakeVolumeSystem> shared_fake_volume_system() {
  static auto system = std::make_shared<FakeVolumeSystem>();
  return system;
}

std::shared_ptr<FakeEjector> shared_fake_ejector() {
  static auto ejector = std::make_shared<FakeEjector>();
  return ejector;
}

}  // namespace kestrin::volumes::testing
