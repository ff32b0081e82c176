/*
 * Checks the Linux volume layer in three ways: pure functions on literal text, the full class over
 * a made-up sysfs tree in a temporary folder, and smoke tests on the real machine. The tree
 * borrows the device number of a real folder, so a stat of that folder leads to the invented disk.
 * The smoke tests assert only what holds whatever hardware is present.
 */
#include "platform/volumes/linux_volume_system.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/core/testing/temp_dir.h"
#include "platform/volumes/testing/sysfs_tree.h"
#include "platform/volumes/udisks_ejector.h"

namespace kestrin::volumes {
namespace {

using kestrin::testing::spit;
using kestrin::testing::TempDir;
using testing::SysfsTree;

TEST(MountRoots, FollowTheUserNameWhenItIsKnown) {
  EXPECT_EQ(default_mount_roots("ada"),
            (std::vector<Path>{"/media/ada", "/run/media/ada", "/media"}));
  EXPECT_EQ(default_mount_roots(std::nullopt), (std::vector<Path>{"/media"}));
}

TEST(Mountinfo, ReadsDeviceNumbersMountPointsAndTypesPastOptionalFields) {
  // The optional fields before the lone dash vary in number (two in the first line, none in the
  // second), so the type must be found from the dash and not by a fixed column. Octal 040 is 32, a
  // space.
  auto entries = parse_mountinfo(
      "36 35 98:0 /mnt1 /media/ada/TING\\040DISK rw,noatime master:1 shared:2 - vfat /dev/sdb rw\n"
      "37 35 8:17 / /run/media/ada/X rw - exfat /dev/sdc1 rw\n"
      "garbage line\n"
      "38 35 8:18 / /y rw shared:3\n");  // no separator: left out
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].major, 98u);
  EXPECT_EQ(entries[0].minor, 0u);
  EXPECT_EQ(entries[0].mount_point, "/media/ada/TING DISK");
  EXPECT_EQ(entries[0].fstype, "vfat");
  EXPECT_EQ(entries[1].fstype, "exfat");
}

TEST(LinuxVolumeSystem, ReadsDiskFactsAndTheNearestUsbDeviceFromSysfs) {
  TempDir t;
  std::filesystem::create_directories(t.path / "mnt/TINGDISK");
  SysfsTree tree(t.path / "fake", t.path / "mnt/TINGDISK", {});
  LinuxVolumeSystem sys(tree.paths());

  EXPECT_EQ(sys.filesystem_type(tree.mount), "vfat");
  auto disk = sys.disk_info(tree.mount);
  ASSERT_TRUE(disk);
  // The mount sits on the partition, so the size is the partition's 2040 sectors of 512 bytes,
  // 1,044,480 in all, and not the disk's 2048 sectors.
  EXPECT_EQ(*disk, (DiskInfo{"sdb1", "sdb", "4A1B-2C3D", "vfat", 2040ull * 512}));

  auto usb = sys.usb_device("sdb");
  ASSERT_TRUE(usb);
  // The interface folder is nearer to the disk but has only an idVendor of ffff, so getting 0x2367
  // shows that it was passed over.
  EXPECT_EQ(*usb, (UsbDevice{0x2367, 0x0620, "EP2350-0042", "EP-2350"}));

  EXPECT_TRUE(sys.is_whole_disk("sdb"));
  EXPECT_FALSE(sys.is_whole_disk("sdb1"));
  EXPECT_FALSE(sys.is_whole_disk("sdz"));
  EXPECT_FALSE(sys.is_whole_disk("../sdb"));
  // Names with path parts in them must find nothing, even when they end in a real disk's name.
  EXPECT_FALSE(sys.usb_device("../class/block/sdb"));
  EXPECT_EQ(sys.mount_roots().front(), Path("/media/ada"));
}

TEST(LinuxVolumeSystem, UnreadableUsbIdsGiveNoDevice) {
  // Not hexadecimal, too long for a 16-bit id, and empty. Each loses only the USB device; the disk
  // facts do not depend on it.
  for (std::string vendor : {"zz", "12345", ""}) {
    TempDir t;
    SysfsTree::Usb usb;
    usb.vendor = vendor;
    SysfsTree tree(t.path / "fake", t.path, usb);
    LinuxVolumeSystem sys(tree.paths());
    EXPECT_FALSE(sys.usb_device("sdb")) << vendor;
    EXPECT_TRUE(sys.disk_info(t.path)) << vendor;
  }
}

TEST(LinuxVolumeSystem, AFolderOnNoKnownBlockDeviceHasNoDiskFacts) {
  TempDir t;
  std::filesystem::create_directories(t.path / "sys/dev/block");
  spit(t.path / "mountinfo", "");
  LinuxVolumePaths paths;
  paths.mountinfo = t.path / "mountinfo";
  paths.sys = t.path / "sys";
  paths.udev_data = t.path / "udev";
  LinuxVolumeSystem sys(paths);
  EXPECT_FALSE(sys.disk_info(t.path));
  EXPECT_FALSE(sys.filesystem_type(t.path));
  EXPECT_FALSE(sys.disk_info(t.path / "missing"));
}

// The real backends on this machine: whatever it mounts, the answers are well-formed and the
// calls never fail or hang.
TEST(LinuxVolumeSystemSmoke, TheMachinesOwnRootAnswers) {
  auto sys = make_linux_volume_system();
  EXPECT_TRUE(sys->filesystem_type("/").has_value());
  auto st = sys->volume_stat("/");
  ASSERT_TRUE(st);
  EXPECT_GT(st->blocks, 0u);
  // The root may sit on something with no block device behind it, such as an overlay, so having no
  // disk facts is accepted.
  if (auto disk = sys->disk_info("/")) {
    EXPECT_FALSE(disk->whole_disk.empty());
  }
  EXPECT_FALSE(sys->is_whole_disk("kestrin-no-such-disk"));
}

TEST(UdisksEjectorSmoke, AnUnknownDiskIsNeverReportedEjected) {
  auto r = make_udisks_ejector()->eject("kestrin-no-such-disk");
  // Holds with or without a system bus or the UDisks2 service, since either failure must still
  // carry a detail text.
  EXPECT_NE(r.kind, EjectResult::Kind::kEjected);
  EXPECT_FALSE(r.detail.empty());
}

}  // namespace
}  // namespace kestrin::volumes
