#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/volumes/volume_system.h"

namespace kestrin::volumes {

// Where the Linux layer reads its facts; tests point it at a made-up tree.
struct LinuxVolumePaths {
  Path mountinfo = "/proc/self/mountinfo";
  Path sys = "/sys";
  Path udev_data = "/run/udev/data";
  std::optional<std::string> user;  // the USER variable, for the mount roots

  static LinuxVolumePaths system();  // the real places, USER from the environment
};

// One line of /proc/self/mountinfo.
struct MountEntry {
  unsigned major = 0;
  unsigned minor = 0;
  std::string mount_point;  // with the kernel's octal escapes decoded
  std::string fstype;
};
// Lines that cannot be read are left out.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

// File-system types from mountinfo, matched by the volume's device number; disk facts from
// /sys/dev/block and the udev database; the USB device as the nearest sysfs folder above the
// disk that holds both `idVendor` and `idProduct`.
class LinuxVolumeSystem final : public VolumeSystem {
 public:
  explicit LinuxVolumeSystem(LinuxVolumePaths paths = LinuxVolumePaths::system());

  std::vector<Path> mount_roots() override;
  std::optional<std::string> filesystem_type(const Path& mount) override;
  std::optional<fs::VolumeStat> volume_stat(const Path& path) override;
  std::optional<DiskInfo> disk_info(const Path& mount) override;
  std::optional<UsbDevice> usb_device(std::string_view whole_disk) override;
  bool is_whole_disk(std::string_view name) override;

 private:
  std::optional<std::string> fstype_for(const Path& mount, unsigned major, unsigned minor);

  LinuxVolumePaths paths_;
};

std::shared_ptr<VolumeSystem> make_linux_volume_system();

}  // namespace kestrin::volumes
