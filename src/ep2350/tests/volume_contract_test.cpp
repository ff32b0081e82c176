// What the EP-2350 code reads of a mounted mic through the volume layer, asked of the fake (a
// folder given a mic's facts, as the test host's mics are) and of the Linux layer reading a
// made-up /sys, mountinfo and udev database over a real folder, so the fake the mic's tests and
// the test host run on cannot drift from the facts the real layer reads. Under
// ep2350_volume_contract_on_a_small_tmpfs the Linux mic is a real 1 MiB tmpfs, so its size and
// free space are a mic's too; on a plain folder they are the host disk's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "platform/core/fs/fs.h"
#include "platform/core/testing/temp_dir.h"
#include "platform/volumes/linux_volume_system.h"
#include "platform/volumes/testing/fake_volume_system.h"
#include "platform/volumes/testing/sysfs_tree.h"
#include "src/ep2350/discovery.h"
#include "src/ep2350/usb.h"

namespace kestrin::ep2350 {
namespace {

namespace sfs = std::filesystem;
using kestrin::testing::spit;
using kestrin::testing::TempDir;

// The mic as the made-up tree describes it: partition 1 of 2,040 sectors on "sdb".
constexpr std::uint64_t kMicBytes = 2040 * 512;
const volumes::DiskInfo kMicDisk{"sdb1", "sdb", "4A1B-2C3D", "vfat", kMicBytes};

enum class Layer { kFake, kLinux };
const char* layer_name(Layer layer) {
  return layer == Layer::kFake ? "Fake" : "Linux";
}
void PrintTo(Layer layer, std::ostream* os) {
  *os << layer_name(layer);
}

struct World {
  TempDir t;
  sfs::path mount;
  std::shared_ptr<volumes::VolumeSystem> system;
  // The volume's size and free space are a mic's (the fake's, or a real small tmpfs).
  bool mic_sized = true;

  explicit World(Layer layer) {
    mount = t.path / "media" / "TINGDISK";
    if (layer == Layer::kFake) {
      sfs::create_directories(mount);
      auto fake = std::make_shared<volumes::testing::FakeVolumeSystem>();
      fake->set_roots({mount.parent_path()});
      fake->add_mic(mount, "sdb", "EP2350-0042", "4A1B-2C3D", kMicBytes);
      system = fake;
      return;
    }
    if (const char* at = std::getenv("KESTRIN_EP2350_SMALL_VOLUME"); at && *at) {
      mount = at;
      for (const auto& e : sfs::directory_iterator(mount)) sfs::remove_all(e.path());
    } else {
      sfs::create_directories(mount);
      mic_sized = false;
    }
    volumes::testing::SysfsTree tree(t.path / "fake", mount, {});
    system = std::make_shared<volumes::LinuxVolumeSystem>(tree.paths());
  }
};

class VolumeContract : public ::testing::TestWithParam<Layer> {
 protected:
  World w{GetParam()};
};

TEST_P(VolumeContract, TheMicIsNamedAlikeByItsUsbDeviceAndItsFormatting) {
  auto s = usb_signals(*w.system, w.mount);
  ASSERT_TRUE(s.usb);
  EXPECT_TRUE(s.usb->is_ep2350());
  EXPECT_EQ(s.usb->whole_disk, "sdb");
  EXPECT_EQ(s.usb->serial, "EP2350-0042");
  EXPECT_EQ(s.usb->product_name, "EP-2350");
  EXPECT_EQ(s.volume_uuid, "4A1B-2C3D");
  // The device's own name is not part of the generation, so both layers name it alike.
  EXPECT_EQ(s.generation, generation_id(kMicDisk));
  EXPECT_EQ(pairing_id_for(*s.usb, *s.generation), "usb-EP2350_0042");
}

TEST_P(VolumeContract, DiskFactsGiveTheWholeDiskTypeAndSize) {
  auto disk = w.system->disk_info(w.mount);
  ASSERT_TRUE(disk);
  EXPECT_EQ(disk->whole_disk, "sdb");
  EXPECT_EQ(disk->filesystem, "vfat");
  EXPECT_EQ(disk->total_size, kMicBytes);
  // By design the fake's volume is the whole disk; the tree's is its first partition. The
  // EP-2350 code reads only the whole disk's name of the two.
  EXPECT_EQ(disk->device, GetParam() == Layer::kFake ? "sdb" : "sdb1");
  EXPECT_EQ(w.system->filesystem_type(w.mount), "vfat");
  EXPECT_TRUE(w.system->is_whole_disk("sdb"));
  for (const char* name : {"sdb1", "sdz", "../sdb"}) EXPECT_FALSE(w.system->is_whole_disk(name));
}

TEST_P(VolumeContract, APathThatIsNotThereHasNoFacts) {
  const auto missing = w.mount.parent_path() / "GONE";
  EXPECT_FALSE(w.system->disk_info(missing));
  EXPECT_FALSE(w.system->filesystem_type(missing));
  EXPECT_FALSE(w.system->volume_stat(missing));
  auto s = usb_signals(*w.system, missing);
  EXPECT_FALSE(s.usb || s.generation || s.volume_uuid);
  EXPECT_FALSE(w.system->usb_device("sdz"));
}

TEST_P(VolumeContract, InspectionFindsAConfirmedMicWithItsFiles) {
  spit(w.mount / "config.json", "{\"v\":1}");
  spit(w.mount / "1_.wav", std::string(3000, 'a'));
  auto v = inspect_volume(*fs::posix_fs(), *w.system, w.mount);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->name, "TINGDISK");
  EXPECT_TRUE(v->has_config);
  auto files = v->files;
  std::sort(files.begin(), files.end(), [](auto& a, auto& b) { return a.path < b.path; });
  EXPECT_EQ(files, (std::vector<VolumeFile>{{"1_.wav", 3000}, {"config.json", 7}}));
  const Identity& id = v->identity;
  EXPECT_EQ(id.filesystem, "vfat");
  EXPECT_TRUE(id.is_fat);
  EXPECT_TRUE(id.label_recognised);
  EXPECT_TRUE(id.usb_matched);
  EXPECT_EQ(id.pairing_id, "usb-EP2350_0042");
  ASSERT_TRUE(v->capacity);
  if (w.mic_sized) {
    // The fake's size is given; the tmpfs's is its own: both a mic's, with room left.
    EXPECT_TRUE(id.capacity_in_range);
    EXPECT_TRUE(id.write_eligible) << ::testing::PrintToString(id.blockers);
    EXPECT_GT(v->capacity->free_bytes, 0u);
    EXPECT_LE(v->capacity->free_bytes, v->capacity->total_bytes);
  } else {
    // On a plain folder the Linux layer reports the host disk, which no mic is: that is the one
    // thing keeping it from writes.
    EXPECT_FALSE(id.capacity_in_range);
    ASSERT_EQ(id.blockers.size(), 1u) << ::testing::PrintToString(id.blockers);
    EXPECT_NE(id.blockers[0].find("the volume holds"), std::string::npos) << id.blockers[0];
  }
}

INSTANTIATE_TEST_SUITE_P(Layers, VolumeContract, ::testing::Values(Layer::kFake, Layer::kLinux),
                         [](const auto& info) { return std::string(layer_name(info.param)); });

}  // namespace
}  // namespace kestrin::ep2350
