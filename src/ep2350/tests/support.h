#pragma once

// Mics made of plain folders: a temporary mount root, the fake volume layer giving each folder
// its file system, size, disk and USB device, a file system that can fail any call, and a clock
// that moves only when the test says.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/fs/fault_fs.h"
#include "platform/core/testing/fake_clock.h"
#include "platform/core/testing/temp_dir.h"
#include "platform/volumes/testing/fake_volume_system.h"
#include "src/ep2350/env.h"
#include "src/ep2350/write_keys.h"

namespace kestrin::ep2350::testing {

namespace sfs = std::filesystem;
using kestrin::testing::slurp;
using kestrin::testing::spit;
using kestrin::testing::TempDir;
using volumes::testing::FakeEjector;
using volumes::testing::FakeVolumeSystem;

// Where a sweep's mic is: a plain folder with room to spare; a small volume through the file
// system's space budget, left nearly full; or a real small volume (a 1 MiB tmpfs, mounted for the
// test where the machine allows) left nearly full.
enum class Room { kRoomy, kNearlyFull, kRealSmallVolume };
inline const char* room_label(Room room) {
  static const char* const labels[] = {"", "NearlyFull", "RealSmallVolume"};
  return labels[static_cast<int>(room)];
}
inline constexpr const char* kNoSmallVolume =
    "no small volume is mounted here; ep2350_sweeps_on_a_small_tmpfs mounts one";

struct Mics {
  TempDir t;
  sfs::path media = t.path / "media";
  sfs::path data = t.path / "data";
  std::shared_ptr<FakeVolumeSystem> system = std::make_shared<FakeVolumeSystem>();
  std::shared_ptr<FakeEjector> ejector = std::make_shared<FakeEjector>();
  std::shared_ptr<fs::FaultFs> fs = std::make_shared<fs::FaultFs>();
  std::shared_ptr<kestrin::testing::FakeClock> clock =
      std::make_shared<kestrin::testing::FakeClock>(1'700'000'000'000);
  Env env;

  Mics() {
    // Flushes are faulted and counted as ever; only the real disk's wait is left out.
    fs->skip_device_flushes();
    sfs::create_directories(media);
    system->set_roots({media});
    env.fs = fs;
    env.volumes = system;
    env.ejector = ejector;
    env.clock = clock;
    env.pid = 0x4d2;
    env.keys = std::make_shared<WriteKeys>();
  }

  // A folder under the mount root holding `files` (relative path -> content).
  sfs::path folder(const std::string& name, const std::map<std::string, std::string>& files = {}) {
    auto root = media / name;
    sfs::create_directories(root);
    for (const auto& [rel, content] : files) spit(root / rel, content);
    return root;
  }

  // A confirmed mic: FAT, 1 MiB, on the EP-2350's USB connection, with a config and a sample.
  sfs::path mic(const std::string& name = "TINGDISK", const std::string& disk = "sdb",
                std::optional<std::string> serial = "EP2350-0042",
                std::map<std::string, std::string> files = {{"config.json", "{\"v\":1}"},
                                                            {"1_.wav", "RIFF-one"}}) {
    auto root = folder(name, files);
    system->add_mic(root, disk, std::move(serial));
    return root;
  }

  void advance(std::chrono::milliseconds by) { clock->advance(by); }

  // A confirmed mic on a real small volume mounted at `mount` (emptied first), holding `files`,
  // its size and free space as the system reports them.
  sfs::path mounted_mic(const sfs::path& mount, const std::map<std::string, std::string>& files) {
    for (const auto& e : sfs::directory_iterator(mount)) sfs::remove_all(e.path());
    for (const auto& [rel, content] : files) {
      sfs::create_directories((mount / rel).parent_path());
      spit(mount / rel, content);
    }
    system->set_roots({mount.parent_path()});
    system->add_mic(mount, "sdb", "EP2350-0042");
    system->measure_with(mount, fs);
    return mount;
  }
  // The mount of the real small volume the sweeps may also run on, when one is given.
  static std::optional<sfs::path> small_volume_mount() {
    const char* at = std::getenv("KESTRIN_EP2350_SMALL_VOLUME");
    if (!at || !*at) return std::nullopt;
    return sfs::path(at);
  }

  // Makes the mic a volume of `total` bytes in 2048-byte clusters whose free space follows what
  // is on it.
  void small_volume(const sfs::path& mic, std::uint64_t total = 1 << 20) {
    fs->set_space_budget(mic, total, 2048);
    system->measure_with(mic, fs);
  }
  // What its file system has free on the mic, and its allocation unit.
  std::uint64_t free_on(const sfs::path& mic) {
    auto st = fs->statvfs(mic);
    return st ? st->blocks_available * st->fragment_size : 0;
  }
  std::uint64_t cluster_of(const sfs::path& mic) {
    auto st = fs->statvfs(mic);
    return st && st->fragment_size ? st->fragment_size : 2048;
  }
  // Fills the mic with "fill.bin" until `free` bytes are left (a whole number of clusters).
  void fill_to(const sfs::path& mic, std::uint64_t free) {
    sfs::remove(mic / "fill.bin");
    const std::uint64_t now = free_on(mic);
    spit(mic / "fill.bin", std::string(now > free ? now - free : 0, 'f'));
  }
};

}  // namespace kestrin::ep2350::testing
