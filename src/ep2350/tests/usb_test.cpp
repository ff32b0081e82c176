/*
 * Checks how a volume is tied to the device behind it and when writing to it is allowed. Disk
 * facts give a generation id that changes with formatting, the USB serial gives a pairing id, and
 * the generation steps in when there is no serial. The write gates build on both: the first wants
 * the path among the scanned volumes with nothing against it, and the second reads the USB facts
 * again before it hands out a device. Most cases use a scripted volume system that counts its
 * queries, and one runs the real Linux layer over a made-up sysfs tree.
 */
#include "src/ep2350/usb.h"

#include <gtest/gtest.h>

#include "platform/volumes/linux_volume_system.h"
#include "platform/volumes/testing/sysfs_tree.h"
#include "src/ep2350/tests/support.h"
#include "src/ep2350/trust.h"

namespace kestrin::ep2350 {
namespace {

namespace sfs = std::filesystem;
using testing::Mics;
using volumes::DiskInfo;
using volumes::UsbDevice;

TEST(GenerationId, HashesUuidTypeAndSizeWithStandInsForWhatIsMissing) {
  EXPECT_EQ(generation_id(DiskInfo{"sdb", "sdb", "4A1B-2C3D", "vfat", 1048576}),
            "d8c9c761d388ec366e21fea53feb50849864b2875e2fe502f51df775752f56f7");
  EXPECT_EQ(generation_id(DiskInfo{"sdb", "sdb", std::nullopt, std::nullopt, std::nullopt}),
            "b33406944e7460206812499970a4b47a0a6dae9e0a85bf793c5635bac1906a2f");  // "no-uuid||0"
  // A new formatting is a new generation.
  EXPECT_NE(generation_id(DiskInfo{"sdb", "sdb", "4A1B-2C3E", "vfat", 1048576}),
            generation_id(DiskInfo{"sdb", "sdb", "4A1B-2C3D", "vfat", 1048576}));
}

TEST(PairingId, CleansTheSerialOrFallsBackToTheGeneration) {
  // The generation is fixed at ab-12, so the last case shows that its dash is cleaned to an
  // underscore just like those in a serial.
  auto with = [](std::optional<std::string> serial) {
    UsbIdentity id;
    id.serial = std::move(serial);
    return pairing_id_for(id, "ab-12");
  };
  EXPECT_EQ(with("AB 12-3x"), "usb-AB_12_3x");
  EXPECT_EQ(with("\xC3\xA9t\xC3\xA9"), "usb-_t_");  // one "_" per character, not per byte
  EXPECT_EQ(with(std::nullopt), "gen-ab_12");
}

TEST(UsbSignals, TrimTextsAndDropAnEmptySerial) {
  Mics m;
  // The serial is three spaces. Trimmed it is empty, and it has to count as missing, or all mics
  // with a blank serial would share one pairing id.
  auto root = m.mic("M", "sdb", "   ");
  auto s = usb_signals(*m.system, root);
  ASSERT_TRUE(s.usb);
  EXPECT_EQ(s.usb->serial, std::nullopt);
  EXPECT_EQ(s.usb->product_name, "EP-2350");
  EXPECT_EQ(pairing_id_for(*s.usb, *s.generation).substr(0, 4), "gen-");
}

TEST(UsbSignals, WithoutDiskFactsNothingIsAskedOrKnown) {
  Mics m;
  auto root = m.folder("V");
  auto s = usb_signals(*m.system, root);
  EXPECT_FALSE(s.usb || s.generation || s.volume_uuid);
  // The USB query needs the disk's name, so without disk facts it is not made at all.
  EXPECT_EQ(m.system->usb_queries(), 0);
  // A path that is not UTF-8 asks the system nothing at all.
  usb_signals(*m.system, std::string("/media/\xff"));
  // The one query is from the first call. The byte 0xFF cannot occur in UTF-8, and the second call
  // gave up before asking.
  EXPECT_EQ(m.system->disk_queries(), 1);
}

TEST(UsbSignals, DiskFactsStayWhenNoUsbDeviceIsFound) {
  Mics m;
  auto root = m.mic();
  // The disk stays known and just its USB device goes missing, so a generation and a volume id can
  // exist without a pairing by serial.
  m.system->set_usb("sdb", std::nullopt);
  auto s = usb_signals(*m.system, root);
  EXPECT_FALSE(s.usb);
  EXPECT_TRUE(s.generation);
  EXPECT_EQ(s.volume_uuid, "4A1B-2C3D");
}

// The Linux layer over a made-up sysfs: the serial of the nearest USB device names the mic.
TEST(UsbSignals, AFakeSysfsTreeGivesThePairingId) {
  kestrin::testing::TempDir t;
  sfs::create_directories(t.path / "TINGDISK");
  volumes::testing::SysfsTree tree(t.path / "fake", t.path / "TINGDISK", {});
  volumes::LinuxVolumeSystem system(tree.paths());
  // The mount is the partition sdb1, while the USB device is found through the whole disk sdb.
  auto s = usb_signals(system, tree.mount);
  ASSERT_TRUE(s.usb);
  EXPECT_TRUE(s.usb->is_ep2350());
  EXPECT_EQ(s.usb->whole_disk, "sdb");
  EXPECT_EQ(s.usb->serial, "EP2350-0042");
  EXPECT_EQ(pairing_id_for(*s.usb, *s.generation), "usb-EP2350_0042");
  EXPECT_EQ(s.volume_uuid, "4A1B-2C3D");
  // The size that counts is the partition's own: 2040 * 512 = 1044480 bytes.
  EXPECT_EQ(*s.generation, generation_id(DiskInfo{"sdb1", "sdb", "4A1B-2C3D", "vfat", 2040 * 512}));
}

TEST(WriteTrust, TheFirstGateWantsAListedVolumeWithoutBlockers) {
  Mics m;
  auto mic = m.mic();
  auto stick = m.folder("STICK", {{"config.json", "{}"}});
  // The stick has a config.json, the same file system type and the same disk size as the mic, so
  // the USB ids are what is left to tell them apart.
  m.system->set_mount(stick, {"vfat", fs::VolumeStat{2048, 2048, 512, 1},
                              DiskInfo{"sdc", "sdc", "X", "vfat", 1048576}});
  m.system->set_usb("sdc", UsbDevice{0x0781, 0x5567, "S", "Cruzer"});

  // The caller's spelling is kept, trailing separator and all.
  const std::string with_slash = mic.string() + "/";
  // The result is the path as the caller wrote it, so code that compares or locks by path sees the
  // same text it passed in.
  EXPECT_EQ(*resolve_write_root(*m.fs, *m.system, with_slash), with_slash);
  // The two refusals differ: this volume is mounted but has something against it, while the next
  // path is not among the mounted volumes at all.
  EXPECT_EQ(resolve_write_root(*m.fs, *m.system, stick.string()).error(),
            "'" + stick.string() +
                "' has not been confirmed as an EP-2350, so writing to it is blocked: the volume "
                "is on a USB device 0781:5567, not an EP-2350");
  EXPECT_EQ(resolve_write_root(*m.fs, *m.system, "/media/nobody/TINGDISK").error(),
            "'/media/nobody/TINGDISK' is not a connected EP-2350 volume");

  // Passing both gates yields the device together with the facts that later steps need, so they do
  // not have to look them up again.
  auto device = resolve_writable(*m.fs, *m.system, with_slash);
  ASSERT_TRUE(device) << device.error();
  EXPECT_EQ(device->root, with_slash);
  EXPECT_EQ(device->pairing_id, "usb-EP2350_0042");
  EXPECT_EQ(device->usb.whole_disk, "sdb");
}

TEST(WriteTrust, TheSecondGateReadsTheUsbFactsAgain) {
  Mics m;
  auto mic = m.mic();
  // The mic is confirmed by the scan, then gone from the bus by the second reading.
  class GoneAfterScan final : public volumes::VolumeSystem {
   public:
    // Passes each query on to the real test system and alters the USB answer alone, so the scan
    // sees an ordinary mic.
    explicit GoneAfterScan(volumes::VolumeSystem& in) : in_(in) {}
    std::vector<volumes::Path> mount_roots() override { return in_.mount_roots(); }
    std::optional<std::string> filesystem_type(const volumes::Path& p) override {
      return in_.filesystem_type(p);
    }
    std::optional<fs::VolumeStat> volume_stat(const volumes::Path& p) override {
      return in_.volume_stat(p);
    }
    std::optional<DiskInfo> disk_info(const volumes::Path& p) override { return in_.disk_info(p); }
    std::optional<UsbDevice> usb_device(std::string_view d) override {
      // The first query is the scan's and is answered; from the second on the device is gone. This
      // relies on the scan asking once for the single mounted mic.
      if (++calls_ > 1) return std::nullopt;
      return in_.usb_device(d);
    }
    bool is_whole_disk(std::string_view n) override { return in_.is_whole_disk(n); }

   private:
    volumes::VolumeSystem& in_;
    int calls_ = 0;
  } system(*m.system);
  // The text is not one of the first gate's, which shows that the scan had accepted the mic and
  // the second reading refused it.
  EXPECT_EQ(resolve_writable(*m.fs, system, mic.string()).error(),
            "The volume is not on an EP-2350's USB connection");
}

}  // namespace
}  // namespace kestrin::ep2350
