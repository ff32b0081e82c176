/*
 * Drives list_devices and state_firmware against fake mics and checks both the returned JSON and
 * ep2350-pairings.json, the record on disk that links the two calls. A listing creates or updates
 * the pairing of a mic it finds. A firmware build can be stated only for a mic already in that
 * record, so the tests list first.
 */
#include "src/ep2350/pairings.h"

#include <gtest/gtest.h>

#include "src/ep2350/inventory.h"
#include "src/ep2350/tests/support.h"

namespace kestrin::ep2350 {
namespace {

namespace sfs = std::filesystem;
using testing::Mics;
using testing::slurp;
using testing::spit;

struct PairingsTest : ::testing::Test {
  Mics m;
  sfs::path file = m.data / "ep2350-pairings.json";

  // Besides returning the list, this call updates the pairing file, so later steps depend on it
  // even where the result is dropped.
  Json devices() {
    auto out = list_devices(m.env, m.data);
    EXPECT_TRUE(out) << out.error();
    return out.value_or(Json());
  }
  // Reads the record back from disk, so it sees what was saved and not what the last call
  // returned.
  PairingRecord only() {
    auto all = load_pairings(*m.fs, m.data);
    EXPECT_TRUE(all && all->size() == 1);
    return all && !all->empty() ? all->front() : PairingRecord{};
  }
};

TEST_F(PairingsTest, WithNothingMountedTheFileHoldsAnEmptyListAndIsNotRewritten) {
  Json out = devices();
  EXPECT_EQ(out.dump(), R"({"devices":[],"bootVolumes":[],"pairings":[]})");
  EXPECT_EQ(slurp(file), "{\n  \"pairings\": []\n}");
  m.fs->reset_count();
  devices();
  EXPECT_EQ(m.fs->mutations(), 0u) << "an unchanged file is not written again";
}

TEST_F(PairingsTest, AMicIsPairedAReformatAddsAGenerationAndAChangedReadmeUnconfirms) {
  auto mic = m.mic("TINGDISK", "sdb", "EP2350-0042",
                   {{"config.json", "{}"}, {"readme.pdf", "v1"}, {"tools/run.py", "x"}});
  Json out = devices();
  const Json& device = out["devices"][0];
  EXPECT_EQ(device["pairingId"], "usb-EP2350_0042");
  EXPECT_EQ(device["scripts"], Json::array({"tools/run.py"}));
  EXPECT_EQ(device["usb"]["vendorId"], 0x2367);
  PairingRecord first = only();
  EXPECT_EQ(first.firmware_status, "unknown");
  ASSERT_EQ(first.generations.size(), 1u);
  EXPECT_EQ(first.last_seen_secs, first.generations[0].first_seen_secs);
  EXPECT_EQ(first.readme_sha256, sha256_hex("v1"));

  // Blanks around the build are trimmed, the no-break space U+00A0 included.
  auto stated = state_firmware(m.env, m.data, first.pairing_id, " \u00a0ting 1.2.3\t");
  ASSERT_TRUE(stated) << stated.error();
  EXPECT_EQ(stated->firmware_build, "ting 1.2.3");

  // Reformatted: the same mic (same serial) on a disk with a new volume UUID and a new name.
  m.advance(std::chrono::seconds(10));
  sfs::rename(mic, m.media / "RENAMED");
  // The serial keeps the pairing the same, while the new volume UUID adds a second generation. The
  // build stays stated, because the readme moved along unchanged.
  m.system->add_mic(m.media / "RENAMED", "sdb", "EP2350-0042", "9999-0000");
  devices();
  PairingRecord second = only();
  ASSERT_EQ(second.generations.size(), 2u);
  EXPECT_EQ(second.generations[0], first.generations[0]);
  EXPECT_EQ(second.current_generation, second.generations[1].id);
  EXPECT_EQ(second.display_name, "RENAMED");
  EXPECT_EQ(second.firmware_status, "stated");

  // A changed readme takes back only the confirmation; the stated build stays in the record.
  spit(m.media / "RENAMED" / "readme.pdf", "v2");
  devices();
  EXPECT_EQ(only().firmware_status, "unconfirmed");
  EXPECT_EQ(only().unconfirmed_reason,
            "The readme on the mic changed, which usually means new firmware");
  EXPECT_EQ(only().firmware_build, "ting 1.2.3");
}

TEST_F(PairingsTest, ANewPairingSurvivesAPowerCutRightAfterTheListing) {
  m.mic();
  // Recording starts before the listing, so the cut loses whatever list_devices has not made
  // durable by the time it returns.
  m.fs->record_for_power_loss();
  devices();
  m.fs->lose_power();
  EXPECT_EQ(only().pairing_id, "usb-EP2350_0042");
}

TEST_F(PairingsTest, AMicInUpdateModeUnconfirmsStatedBuildsInTheListButNotTheDeviceCopy) {
  m.mic();
  devices();
  ASSERT_TRUE(state_firmware(m.env, m.data, only().pairing_id, "1.0"));
  m.folder("RPI-RP2", {{"INFO_UF2.TXT", "UF2"}});
  Json out = devices();
  EXPECT_EQ(out["bootVolumes"], Json::array({"RPI-RP2"}));
  // Within one answer the device entry still says stated while the pairings list says unconfirmed,
  // so the two copies are not interchangeable.
  EXPECT_EQ(out["devices"][0]["pairing"]["firmwareStatus"], "stated");
  EXPECT_EQ(out["pairings"][0]["firmwareStatus"], "unconfirmed");
  EXPECT_EQ(out["pairings"][0]["unconfirmedReason"],
            "A mic was seen in firmware update mode, so the build may have changed");
}

TEST_F(PairingsTest, StatingABuildChecksItsLengthAndThePairing) {
  m.mic();
  devices();
  const std::string before = slurp(file);
  const std::string message = "Give the build as it is written, for example \"ting 1.1.2\"";
  // The 14 euro signs are 14 characters but 42 bytes of UTF-8, so the limit of 40 counts bytes.
  // The blank entry is empty once trimmed.
  for (const std::string& build : {std::string(" \n"), std::string(41, 'a'), [] {
                                     std::string s;
                                     for (int i = 0; i < 14; ++i) s += "\u20ac";
                                     return s;
                                   }()})
    EXPECT_EQ(state_firmware(m.env, m.data, "usb-EP2350_0042", build).error(), message);
  EXPECT_EQ(state_firmware(m.env, m.data, "usb-other", "1.0").error(),
            "That mic has not been paired");
  EXPECT_EQ(slurp(file), before);
  EXPECT_TRUE(state_firmware(m.env, m.data, "usb-EP2350_0042", std::string(40, 'a')));
}

TEST_F(PairingsTest, AnUnreadableFileBlocksBothCommandsAndAStaleTemporaryFileDoesNot) {
  // maybe is not an accepted status. One bad value makes the whole file unreadable, and both calls
  // fail instead of starting an empty record.
  spit(file, R"({"pairings":[{"pairingId":"p","displayName":"d","firmwareStatus":"maybe",)"
             R"("generations":[],"lastSeenSecs":1}]})");
  EXPECT_TRUE(
      list_devices(m.env, m.data).error().starts_with("The pairing record is unreadable: "));
  EXPECT_TRUE(state_firmware(m.env, m.data, "p", "1")
                  .error()
                  .starts_with("The pairing record is unreadable: "));
  // An unknown key does not make the file unreadable; it is dropped when the listing writes the
  // record again.
  spit(file, R"({"pairings":[{"pairingId":"p","displayName":"d","firmwareStatus":"unknown",)"
             R"("generations":[],"lastSeenSecs":1,"byHand":true}]})");
  spit(m.data / "ep2350-pairings.json.tmp", "left by a stop");
  devices();
  EXPECT_EQ(slurp(file).find("byHand"), std::string::npos);
  EXPECT_FALSE(sfs::exists(m.data / "ep2350-pairings.json.tmp"));
}

}  // namespace
}  // namespace kestrin::ep2350
