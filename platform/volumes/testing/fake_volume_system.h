#pragma once

// In-process stand-ins for the volume layer: a plain folder plays a mounted volume, with the
// file-system type, size, disk facts and USB device a test gives it; ejects answer from a script.
// The EP-2350 tests hold the fake's mic to the Linux layer's over a made-up /sys
// (`src/ep2350/tests/volume_contract_test.cpp`). Where it differs from the Linux layer:
// - Facts are keyed by the mount folder's path: a folder inside a mount has none, where the
//   Linux layer answers by the device the folder is on.
// - `add_mic` puts the volume on the whole disk; a real stick may hold it in a partition.
// - Mount roots are what the test sets; the Linux layer's follow the user's name.
// - Nothing is ever unplugged or remounted unless the test says so.

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/fs/fs.h"
#include "platform/volumes/volume_system.h"

namespace kestrin::volumes::testing {

class FakeVolumeSystem final : public VolumeSystem {
 public:
  // What the system reports for one mount folder; a part left empty reads as unknown.
  struct Mount {
    std::optional<std::string> filesystem;
    std::optional<fs::VolumeStat> stat;
    std::optional<DiskInfo> disk;
    // The free space follows the files in the folder (whole fragments each), so a test can fill
    // the volume and see a deletion make room.
    bool free_from_files = false;
    // The statistics come from this file system's statvfs (a FaultFs with a space budget, or the
    // real one of a small mounted volume).
    std::shared_ptr<fs::Fs> stat_from;
  };

  void set_roots(std::vector<Path> roots);
  // Keyed by the folder's path; a trailing separator or a doubled one names the same folder.
  void set_mount(const Path& mount, Mount facts);
  void remove_mount(const Path& mount);
  // The USB device above a whole disk (nothing: the disk hangs under no USB device).
  void set_usb(const std::string& whole_disk, std::optional<UsbDevice> device);
  // Disks named here are whole disks; any other name is not.
  void set_whole_disks(std::vector<std::string> names);

  // Mount facts for a confirmed-looking mic: "vfat", `total_bytes` (1 MiB unless given) in
  // 2048-byte clusters, a disk with the given whole-disk name, its USB device set to the
  // EP-2350's ids and `serial`.
  void add_mic(const Path& mount, const std::string& whole_disk, std::optional<std::string> serial,
               std::string volume_uuid = "4A1B-2C3D", std::uint64_t total_bytes = 1 << 20);

  // From now on the mount's free space is its size less the files in its folder.
  void measure_free_from_files(const Path& mount);
  // From now on the mount's size and free space are what `fs` reports for it.
  void measure_with(const Path& mount, std::shared_ptr<fs::Fs> fs);

  int disk_queries() const;
  int usb_queries() const;

  std::vector<Path> mount_roots() override;
  std::optional<std::string> filesystem_type(const Path& mount) override;
  std::optional<fs::VolumeStat> volume_stat(const Path& path) override;
  std::optional<DiskInfo> disk_info(const Path& mount) override;
  std::optional<UsbDevice> usb_device(std::string_view whole_disk) override;
  bool is_whole_disk(std::string_view name) override;

 private:
  const Mount* find(const Path& mount) const;

  mutable std::mutex mu_;
  std::vector<Path> roots_;
  std::map<std::string, Mount> mounts_;
  std::map<std::string, std::optional<UsbDevice>, std::less<>> usb_;
  std::vector<std::string> whole_disks_;
  int disk_queries_ = 0;
  int usb_queries_ = 0;
};

class FakeEjector final : public Ejector {
 public:
  // Answers in order; once the script is used up every eject succeeds.
  void push(EjectResult result);
  std::vector<std::string> ejected() const;  // every disk asked for, in order

  EjectResult eject(std::string_view whole_disk) override;

 private:
  mutable std::mutex mu_;
  std::deque<EjectResult> script_;
  std::vector<std::string> calls_;
};

// The ones the test build of the program runs on (nothing of the machine's own disks is seen).
std::shared_ptr<FakeVolumeSystem> shared_fake_volume_system();
std::shared_ptr<FakeEjector> shared_fake_ejector();

}  // namespace kestrin::volumes::testing
