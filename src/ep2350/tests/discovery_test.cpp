/*
 * Builds volumes as real folders under m.media, describes their mounts, disks and USB devices to a
 * fake system, and checks what scan_volumes and walk_volume make of them. A scan takes the folders
 * directly under each root, walks their entries within fixed limits, and weighs the names found
 * together with capacity, disk and USB facts. Folders and facts must be in place before the scan,
 * because its result is a snapshot. Without set_roots, m.media is the root.
 */
#include "src/ep2350/discovery.h"

#include <gtest/gtest.h>

#include "src/ep2350/tests/support.h"
#include "src/ep2350/text.h"

namespace kestrin::ep2350 {
namespace {

namespace sfs = std::filesystem;
using testing::Mics;
using volumes::DiskInfo;
using volumes::UsbDevice;
using Mount = volumes::testing::FakeVolumeSystem::Mount;

// Resumes the search behind the text just inserted, so a replacement that itself contains `from`
// is not expanded again. `from` must not be empty, since an empty string matches at every
// position.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// One volume of each kind, each under its own root so the order is fixed.
TEST(Scan, AnswersEveryCandidateWithItsIdentityAndBlockers) {
  Mics m;
  std::vector<Path> roots;
  for (auto r : {"r1", "r2", "r3", "r4", "r5"}) roots.push_back(m.media / r);
  m.system->set_roots(roots);

  // The listed files add up to 8 + 7 + 4 = 19 used bytes. What lies under .Trashes and System
  // Volume Information appears in neither the list nor the sum.
  auto mic = m.folder("r1/TINGDISK", {{"config.json", "{\"v\":1}"},
                                      {"1_.wav", "RIFF-one"},
                                      {"samples/Kick.wav", "kick"},
                                      {".Trashes/501/x", "hidden"},
                                      {"System Volume Information/IndexerVolumeGuid", "x"}});
  m.system->add_mic(mic, "sdb", "EP2350-0042");
  // A link beside the mic that leads to the same folder. The expected text has one entry for r1,
  // so the link must not become a second candidate.
  sfs::create_directory_symlink(mic, m.media / "r1/link-to-mic");

  auto exfat = m.folder("r2/EXFAT", {{"config.json", "{}"}});
  // 4096 * 256 = 1048576 bytes is a size the device may have, and exFAT counts as FAT here. That
  // leaves the foreign USB id as the only blocker; the unrecognised label and the lack of factory
  // files are reported but block nothing.
  m.system->set_mount(exfat, Mount{"exfat", fs::VolumeStat{4096, 4096, 256, 200},
                                   DiskInfo{"sdc1", "sdc", "1234-5678", "exfat", 1048576}});
  m.system->set_usb("sdc", UsbDevice{0x0781, 0x5567, " 4C53 ", "Cruzer"});

  // The config, found in mixed case, keeps this volume a candidate although 4096 * 2097152 =
  // 8589934592 bytes is out of range. With no DiskInfo it has no serial and no generation. Its
  // blockers come in the order type, size, USB.
  auto big = m.folder("r3/BIG", {{"Config.JSON", "{}"}});
  m.system->set_mount(big, Mount{"ext4", fs::VolumeStat{4096, 4096, 2097152, 1000}, std::nullopt});

  // Too large for a mic and holding nothing of one: never a candidate.
  auto stick = m.folder("r4/STICK", {{"photo.jpg", "jpg"}});
  m.system->set_mount(stick, Mount{"vfat", fs::VolumeStat{4096, 4096, 2097152, 1000},
                                   DiskInfo{"sdd1", "sdd", "AAAA-BBBB", "vfat", 8589934592}});

  m.folder("r5/RPI-RP2", {{"INFO_UF2.TXT", "UF2 Bootloader"}, {"config.json", "{}"}});

  // The answer is compared as text, so key order and nulls count as well as values. @ stands for
  // the media folder, whose path is known only at run time. The serial's hyphen becomes an
  // underscore in the pairing id.
  const std::string expected = replace_all(
      R"({"volumes":[)"
      R"({"path":"@/r1/TINGDISK","name":"TINGDISK","hasConfig":true,)"
      R"("files":[{"name":"1_.wav","size":8},{"name":"config.json","size":7},)"
      R"({"name":"samples/Kick.wav","size":4}],"usedBytes":19,"totalBytes":1048576,)"
      R"("freeBytes":819200,"allocationUnit":2048,"identity":{"writeEligible":true,)"
      R"("filesystem":"vfat","isFat":true,"capacityInRange":true,"labelRecognised":true,)"
      R"("hasFactoryArtefact":true,"usbMatched":true,"usbSerial":"EP2350-0042",)"
      R"("generationId":"d8c9c761d388ec366e21fea53feb50849864b2875e2fe502f51df775752f56f7",)"
      R"("pairingId":"usb-EP2350_0042","blockers":[]}},)"
      R"({"path":"@/r2/EXFAT","name":"EXFAT","hasConfig":true,)"
      R"("files":[{"name":"config.json","size":2}],"usedBytes":2,"totalBytes":1048576,)"
      R"("freeBytes":819200,"allocationUnit":4096,"identity":{"writeEligible":false,)"
      R"("filesystem":"exfat","isFat":true,"capacityInRange":true,"labelRecognised":false,)"
      R"("hasFactoryArtefact":false,"usbMatched":false,"usbSerial":"4C53",)"
      R"("generationId":"38b9e7e4bcc8e3e929f6bb0d019d6034e88cc7d890cd283385eae65715846911",)"
      R"("pairingId":null,"blockers":["the volume is on a USB device 0781:5567, not an EP-2350"]}},)"
      R"({"path":"@/r3/BIG","name":"BIG","hasConfig":true,)"
      R"("files":[{"name":"Config.JSON","size":2}],"usedBytes":2,"totalBytes":8589934592,)"
      R"("freeBytes":4096000,"allocationUnit":4096,"identity":{"writeEligible":false,)"
      R"("filesystem":"ext4","isFat":false,"capacityInRange":false,"labelRecognised":false,)"
      R"("hasFactoryArtefact":false,"usbMatched":false,"usbSerial":null,"generationId":null,)"
      R"("pairingId":null,"blockers":["the volume is ext4, and the device is FAT",)"
      R"("the volume holds 8589934592 bytes, outside the range the device occupies",)"
      R"("the volume could not be traced to an EP-2350's USB connection"]}}],)"
      R"("bootVolumes":[{"path":"@/r5/RPI-RP2","name":"RPI-RP2"}]})",
      "@", m.media.string());
  EXPECT_EQ(to_json(scan_volumes(*m.fs, *m.system)).dump(), expected);
}

// The test build's mics can report the space their files leave, so a page can fill one up.
TEST(Scan, AFakeMicCanMeasureItsFreeSpaceFromItsFiles) {
  Mics m;
  auto mic = m.mic("TINGDISK", "sdb", "EP2350-0042",
                   {{"config.json", "{}"}, {"a.wav", std::string(5000, 'a')}});
  EXPECT_EQ(scan_volumes(*m.fs, *m.system).volumes.at(0).capacity->free_bytes, 819200u);
  m.system->measure_free_from_files(mic);
  // One 2048-byte fragment for the config, three for the sample.
  EXPECT_EQ(scan_volumes(*m.fs, *m.system).volumes.at(0).capacity->free_bytes, 1048576u - 8192u);
  // Measuring is not switched on again: the figure follows the folder, so deleting the sample
  // gives back its 3 * 2048 = 6144 bytes at the next scan.
  sfs::remove(mic / "a.wav");
  EXPECT_EQ(scan_volumes(*m.fs, *m.system).volumes.at(0).capacity->free_bytes, 1048576u - 2048u);
}

TEST(Scan, NothingReadableIsNothingFound) {
  Mics m;
  m.system->set_roots({m.media / "missing", m.media});
  m.t.write("media/not-a-folder", "x");
  EXPECT_EQ(to_json(scan_volumes(*m.fs, *m.system)).dump(), R"({"volumes":[],"bootVolumes":[]})");
}

// Large volumes that hold no config are dropped before the system is asked about their disk.
TEST(Scan, TheCheapTestsComeBeforeTheDiskQuestions) {
  Mics m;
  auto stick = m.folder("STICK", {{"a.txt", "a"}});
  m.system->set_mount(stick, Mount{"vfat", fs::VolumeStat{4096, 4096, 2097152, 1}, std::nullopt});
  EXPECT_TRUE(scan_volumes(*m.fs, *m.system).volumes.empty());
  EXPECT_EQ(m.system->disk_queries(), 0);
  EXPECT_EQ(m.system->usb_queries(), 0);
}

// Both volumes are 1048576 bytes of FAT and hold only a text file, so neither names nor size tell
// them apart. The USB device behind the disk decides: M is listed, and O, which has no DiskInfo to
// trace, is dropped.
TEST(Scan, ASmallVolumeIsListedOnlyOnTheMicsUsbConnection) {
  Mics m;
  auto mic = m.mic("M", "sdb", std::nullopt, {{"notes.txt", "n"}});
  auto other = m.folder("O", {{"notes.txt", "n"}});
  m.system->set_mount(other, Mount{"vfat", fs::VolumeStat{2048, 2048, 512, 1}, std::nullopt});
  auto scan = scan_volumes(*m.fs, *m.system);
  ASSERT_EQ(scan.volumes.size(), 1u);
  const auto& id = scan.volumes[0].identity;
  EXPECT_TRUE(id.write_eligible);
  // No serial: the mic is remembered by its formatting.
  EXPECT_EQ(id.usb_serial, std::nullopt);
  // The digest equals the generationId of the first test, where name, files and serial were
  // different, so none of those enter it. It becomes the pairing id, with the prefix gen-, for
  // want of a serial.
  EXPECT_EQ(id.pairing_id, "gen-d8c9c761d388ec366e21fea53feb50849864b2875e2fe502f51df775752f56f7");
}

TEST(Scan, AnotherFileSystemOnTheMicsConnectionIsBlockedByItsTypeAlone) {
  Mics m;
  auto mic = m.mic("M");
  // Only the mount facts are replaced; sdb keeps the mic's USB device from m.mic. Size and
  // connection still pass, and the message gives the type in lower case.
  auto facts =
      Mount{"HFS", fs::VolumeStat{2048, 2048, 512, 1}, DiskInfo{"sdb", "sdb", "X", "hfs", 1048576}};
  m.system->set_mount(mic, facts);
  auto scan = scan_volumes(*m.fs, *m.system);
  ASSERT_EQ(scan.volumes.size(), 1u);
  EXPECT_EQ(scan.volumes[0].identity.blockers,
            std::vector<std::string>{"the volume is hfs, and the device is FAT"});
}

TEST(Walk, TheEntryLimitCountsEverythingAtEveryLevel) {
  // 256 entries in all (hidden and system names included) are inspected; one more anywhere
  // drops the volume.
  for (int extra : {0, 1}) {
    Mics m;
    // With extra 0, 4 + 252 = 256 entries pass; with extra 1, 257 do not. The x inside
    // $RECYCLE.BIN is not among them: that folder is counted but not entered, and counting x would
    // push the first case over the limit.
    std::map<std::string, std::string> files{
        {"config.json", "{}"}, {".hidden", "h"}, {"$RECYCLE.BIN/x", "r"}};
    // config.json, .hidden, $RECYCLE.BIN and sub/ are four entries; sub holds the rest.
    for (int i = 0; i < 252 + extra; ++i) files["sub/f" + std::to_string(i)] = "";
    m.folder("V", files);
    EXPECT_EQ(scan_volumes(*m.fs, *m.system).volumes.size(), extra == 0 ? 1u : 0u) << extra;
  }
}

TEST(Walk, TheByteLimitIsExactlyEightMebibytes) {
  for (std::uint64_t extra : {0u, 1u}) {
    Mics m;
    auto root = m.folder("V", {{"config.json", "{}"}});
    // The config's 2 bytes are taken off so that the total, not a single file, meets the limit.
    // resize_file sets the length without writing the content.
    sfs::resize_file(m.t.write("media/V/a/big.wav", ""), kMaxVolumeBytes - 2 + extra);
    auto scan = scan_volumes(*m.fs, *m.system);
    ASSERT_EQ(scan.volumes.size(), extra == 0 ? 1u : 0u) << extra;
    if (extra == 0) {
      EXPECT_EQ(scan.volumes[0].used_bytes, kMaxVolumeBytes);
    }
  }
}

// d is the fourth folder down: it adds one to the entry count, but y.wav inside it is neither
// listed nor counted. The hidden and system folders are treated the same way at the top level.
TEST(Walk, ListsFoldersThreeDeepAndCountsButNeverEntersAFourth) {
  Mics m;
  auto root = m.folder("V", {{"config.json", "{}"},
                             {"a/b/c/x.wav", "x"},
                             {"a/b/c/d/y.wav", "y"},
                             {".git/HEAD", "ref"},
                             {"system volume information/z", "z"}});
  VolumeWalk w;
  ASSERT_TRUE(walk_volume(*m.fs, root, "", 0, w));
  std::vector<std::string> names;
  for (const auto& f : w.files) names.push_back(f.path);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a/b/c/x.wav", "config.json"}));
  // config.json, a, b, c, x.wav, d, .git, system volume information
  EXPECT_EQ(w.entries, 8u);
}

TEST(Walk, TopLevelNamesSetTheFlags) {
  struct Case {
    std::string name;
    bool factory_like, artefact, config;
  };
  // A digit from the factory range with .wav in either letter case is factory-like; the artefact
  // flag also needs exactly one underscore after the digit. 5 is out of range, and 3__ and 33 have
  // a character too many.
  const std::vector<Case> cases = {
      {"3.WAV", true, false, false},       {"3_.wav", true, true, false},
      {"4_.WAV", true, true, false},       {"5.wav", false, false, false},
      {"3__.wav", false, false, false},    {"33.wav", false, false, false},
      {"Config.JSON", false, false, true}, {"3", false, false, false},
  };
  for (const auto& c : cases) {
    Mics m;
    // sub/1_.wav has a factory name but lies below the top level. If depth were ignored, cases
    // such as 5.wav would come out true.
    auto root = m.folder("V", {{c.name, "x"}, {"sub/1_.wav", "x"}});
    VolumeWalk w;
    ASSERT_TRUE(walk_volume(*m.fs, root, "", 0, w));
    EXPECT_EQ(w.has_factory_like_sample, c.factory_like) << c.name;
    EXPECT_EQ(w.has_factory_artefact, c.artefact) << c.name;
    EXPECT_EQ(w.has_config, c.config) << c.name;
  }
  Mics m;
  auto root = m.folder("V");
  sfs::create_directories(root / "config.json");
  VolumeWalk w;
  ASSERT_TRUE(walk_volume(*m.fs, root, "", 0, w));
  EXPECT_FALSE(w.has_config);
}

// The dot sorts before the letter o, so C.wav precedes config.json. A.wav and a.wav must be two
// files, so the temporary folder needs a file system that tells letter case apart.
TEST(Scan, FilesAreSortedWithLetterCaseFoldedAndPrefixesFirst) {
  Mics m;
  m.folder("V", {{"config.json", "{}"},
                 {"C.wav", ""},
                 {"b.wav", ""},
                 {"A.wav", ""},
                 {"a.wav.bak", ""},
                 {"a.wav", ""}});
  auto scan = scan_volumes(*m.fs, *m.system);
  ASSERT_EQ(scan.volumes.size(), 1u);
  std::vector<std::string> names;
  for (const auto& f : scan.volumes[0].files) names.push_back(f.path);
  // A.wav and a.wav fold equal and keep the listing's order between them.
  ASSERT_EQ(names.size(), 6u);
  for (auto& n : names) n = ascii_lower(n);
  EXPECT_EQ(names, (std::vector<std::string>{"a.wav", "a.wav", "a.wav.bak", "b.wav", "c.wav",
                                             "config.json"}));
}

TEST(Scan, AMarkedBootloaderIsNeverAVolumeAndTooManyEntriesMakeNeither) {
  Mics m;
  m.folder("BOOT", {{"info_uf2.txt", "UF2"}, {"config.json", "{}"}});
  // The marker plus 256 files makes 257 entries, one over the walk's limit, so CROWD is not
  // reported even as a boot volume.
  std::map<std::string, std::string> crowd{{"INFO_UF2.TXT", "UF2"}};
  for (int i = 0; i < 256; ++i) crowd["f" + std::to_string(i)] = "";
  m.folder("CROWD", crowd);
  auto scan = scan_volumes(*m.fs, *m.system);
  EXPECT_TRUE(scan.volumes.empty());
  ASSERT_EQ(scan.boot_volumes.size(), 1u);
  EXPECT_EQ(scan.boot_volumes[0].name, "BOOT");
}

// A trailing slash makes the two roots differ as text but not as folders. Unless they are matched
// up, V would be listed twice.
TEST(Scan, TwoRootsNamingOneFolderListEachCandidateOnce) {
  Mics m;
  // What an empty USER makes of "/media/{USER}" beside "/media".
  m.system->set_roots({Path(m.media.string() + "/"), m.media});
  m.folder("V", {{"config.json", "{}"}});
  EXPECT_EQ(scan_volumes(*m.fs, *m.system).volumes.size(), 1u);
}

TEST(DisplayName, IsTheLastComponentOrTheWholePath) {
  EXPECT_EQ(volume_display_name("/media/ada/TING DISK"), "TING DISK");
  EXPECT_EQ(volume_display_name("/media/ada/TING/"), "TING");
  EXPECT_EQ(volume_display_name("/"), "/");
  EXPECT_EQ(volume_display_name(std::string("/media/x\xff")), "x\xEF\xBF\xBD");
}

}  // namespace
}  // namespace kestrin::ep2350
