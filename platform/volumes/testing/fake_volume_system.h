#pragma once

// In-process stand-ins for the volume layer: a plain folder plays a mounted volume, with the
// file-system type, size, disk facts and USB device a test gives it; ejects answer from a script.

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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
  };

  void set_roots(std::vector<Path> roots);
  // Keyed by the folder's path; a trailing separator or a doubled one names the same folder.
  void set_mount(const Path& mount, Mount facts);
  void remove_mount(const Path& mount);
  // The USB device above a whole disk (nothing: the disk hangs under no USB device).
  void set_usb(const std::string& whole_disk, std::optional<UsbDevice> device);
  // Disks named here are whole disks; any other name is not.
  void set_whole_disks(std::vector<std::string> names);

  // Mount facts for a confirmed-looking mic: "vfat", `clusters` 2048-byte clusters (1 MiB unless
  // told), a disk with the given whole-disk name, its USB device set to the EP-2350's ids and
  // `serial`.
  void add_mic(const Path& mount, const std::string& whole_disk, std::optional<std::string> serial,
               std::string volume_uuid = "4A1B-2C3D", std::uint64_t clusters = 512);

  // From now on the mount's free space is its size less the files in its folder.
  void measure_free_from_files(const Path& mount);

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
