#pragma once

// A made-up /sys, mountinfo and udev database for the Linux volume layer: one USB mass-storage
// device whose disk holds one partition, "mounted" at a real folder (its device number is the
// folder's own, so the layer's stat finds the made-up block device).

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/core/testing/temp_dir.h"
#include "platform/volumes/linux_volume_system.h"

namespace kestrin::volumes::testing {

struct SysfsTree {
  struct Usb {
    std::string vendor = "2367";
    std::string product = "0620";
    std::string serial = "EP2350-0042";
    std::string product_name = "EP-2350";
  };

  // `root` holds the tree; `mount` is the folder standing in for the mount point.
  SysfsTree(const std::filesystem::path& root, const std::filesystem::path& mount, Usb usb)
      : root(root), mount(mount) {
    namespace sfs = std::filesystem;
    struct stat st {};
    if (::stat(mount.c_str(), &st) != 0) throw std::runtime_error("no mount folder");
    number = std::to_string(::major(st.st_dev)) + ":" + std::to_string(::minor(st.st_dev));
    const auto usb_dev = root / "sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";
    // The interface folder carries one id only: it must not be taken for the device.
    const auto iface = usb_dev / "1-2:1.0";
    const auto disk = iface / "host6/target6:0:0/6:0:0:0/block/sdb";
    sfs::create_directories(disk / "sdb1");
    kestrin::testing::spit(usb_dev / "idVendor", usb.vendor + "\n");
    kestrin::testing::spit(usb_dev / "idProduct", usb.product + "\n");
    kestrin::testing::spit(usb_dev / "serial", usb.serial + "\n");
    kestrin::testing::spit(usb_dev / "product", usb.product_name + "\n");
    kestrin::testing::spit(iface / "idVendor", "ffff\n");
    kestrin::testing::spit(disk / "size", "2048\n");
    kestrin::testing::spit(disk / "sdb1/size", "2040\n");
    kestrin::testing::spit(disk / "sdb1/partition", "1\n");
    sfs::create_directories(root / "sys/class/block");
    sfs::create_directories(root / "sys/dev/block");
    const std::string to_disk =
        "../../devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host6/target6:0:0/6:0:0:0/"
        "block/sdb";
    sfs::create_directory_symlink(to_disk, root / "sys/class/block/sdb");
    sfs::create_directory_symlink(to_disk + "/sdb1", root / "sys/class/block/sdb1");
    sfs::create_directory_symlink(to_disk + "/sdb1", root / "sys/dev/block" / number);
    kestrin::testing::spit(root / "udev" / ("b" + number),
                           "S:disk/by-uuid/4A1B-2C3D\nE:ID_FS_UUID=4A1B-2C3D\nE:ID_FS_TYPE=vfat\n");
    kestrin::testing::spit(root / "mountinfo",
                           "22 1 0:21 / /proc rw - proc proc rw\n"
                           "36 25 " +
                               number + " / " + mount.string() +
                               " rw,nosuid shared:41 - vfat /dev/sdb1 rw,fmask=0022\n");
  }

  LinuxVolumePaths paths() const {
    LinuxVolumePaths p;
    p.mountinfo = root / "mountinfo";
    p.sys = root / "sys";
    p.udev_data = root / "udev";
    p.user = "ada";
    return p;
  }

  std::filesystem::path root;
  std::filesystem::path mount;
  std::string number;  // "major:minor" of the mount folder
};

}  // namespace kestrin::volumes::testing
