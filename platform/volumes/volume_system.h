#pragma once

// What the operating system knows about mounted volumes beyond their files: where removable
// volumes are mounted, each one's file-system type and size, the disk under it, the USB device
// that disk hangs under, and ejecting a whole disk. The Linux layer reads /proc, /sys and the udev
// database and talks to UDisks2; tests use the fakes under `testing/`.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/fs/fs.h"

namespace kestrin::volumes {

using Path = std::filesystem::path;

// The disk facts of one mounted volume.
struct DiskInfo {
  std::string device;      // the kernel's name of the volume's block device ("sdb1", "sdb")
  std::string whole_disk;  // the whole disk holding it ("sdb"); the device itself when whole
  std::optional<std::string> volume_uuid;   // new at each formatting
  std::optional<std::string> filesystem;    // "vfat", "exfat", ...
  std::optional<std::uint64_t> total_size;  // bytes

  bool operator==(const DiskInfo&) const = default;
};

// The nearest USB device above a disk, its texts as the device reports them (untrimmed).
struct UsbDevice {
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::optional<std::string> serial;
  std::optional<std::string> product_name;

  bool operator==(const UsbDevice&) const = default;
};

class VolumeSystem {
 public:
  virtual ~VolumeSystem() = default;

  // The folders whose sub-folders are mount points of removable volumes, in search order.
  virtual std::vector<Path> mount_roots() = 0;
  // The file-system type name of the volume mounted at `mount`, as the system names it.
  virtual std::optional<std::string> filesystem_type(const Path& mount) = 0;
  // statvfs(3) of a path on a volume.
  virtual std::optional<fs::VolumeStat> volume_stat(const Path& path) = 0;
  // Nothing when the volume is not on a block device the system can name.
  virtual std::optional<DiskInfo> disk_info(const Path& mount) = 0;
  // The nearest device above the disk that carries both USB ids. Nothing when there is none, or
  // when that device's ids cannot be read as 16-bit numbers.
  virtual std::optional<UsbDevice> usb_device(std::string_view whole_disk) = 0;
  // True when `name` is a whole disk the system knows (not a partition of one).
  virtual bool is_whole_disk(std::string_view name) = 0;
};

// The outcome of ejecting a whole disk.
struct EjectResult {
  enum class Kind {
    kEjected,     // every volume unmounted and the disk let go
    kRefused,     // the system refused; `detail` is its own account (it says "busy" for a
                  // volume in use)
    kNotStarted,  // the eject service could not be reached; `detail` says why
  };
  Kind kind = Kind::kEjected;
  std::string detail;
};

class Ejector {
 public:
  virtual ~Ejector() = default;
  // Unmounts every volume of the whole disk, then powers it off (or ejects it where it cannot be
  // powered off). Blocks until the system answers.
  virtual EjectResult eject(std::string_view whole_disk) = 0;
};

// The components of a path, without empty and "." ones: a trailing or doubled separator names the
// same folder.
std::vector<std::string> path_components(const Path& path);
// Paths compared component by component, as above.
bool same_path(const Path& a, const Path& b);

// "/media/{user}" and "/run/media/{user}" when the user name is known, then "/media": where
// desktop Linux mounts removable volumes (macOS's "/Volumes" has no Linux counterpart).
std::vector<Path> default_mount_roots(const std::optional<std::string>& user);

}  // namespace kestrin::volumes
