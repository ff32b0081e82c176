#include "platform/midi/port_ids.h"

#include <gtest/gtest.h>

namespace kestrin::midi {
namespace {

// The page keeps port ids (the remembered device ports): a change of the hash would make every
// remembered port unknown after an update.
TEST(PortIds, AreFixedValues) {
  EXPECT_EQ(stable_port_id("EP-133", "EP-133 MIDI 1", 0), 3435986817u);
}

TEST(PortIds, DuplicatesGetOrdinalsInEnumerationOrder) {
  std::vector<PortName> ports = {
      {"EP-133", "EP-133 MIDI 1"},
      {"Midi Through", "Midi Through Port-0"},
      {"EP-133", "EP-133 MIDI 1"},
      {"EP-133", "EP-133 MIDI 1"},
  };
  auto ids = stable_port_ids(ports);
  ASSERT_EQ(ids.size(), 4u);
  EXPECT_EQ(ids[0], stable_port_id("EP-133", "EP-133 MIDI 1", 0));
  EXPECT_EQ(ids[2], stable_port_id("EP-133", "EP-133 MIDI 1", 1));
  EXPECT_EQ(ids[3], stable_port_id("EP-133", "EP-133 MIDI 1", 2));
  EXPECT_NE(ids[0], ids[2]);
  EXPECT_NE(ids[2], ids[3]);
  EXPECT_NE(ids[0], ids[3]);
  // Another device coming or going elsewhere in the list leaves the ids as they were.
  auto alone = stable_port_ids({ports[0], ports[2], ports[3]});
  EXPECT_EQ(alone, (std::vector<std::uint32_t>{ids[0], ids[2], ids[3]}));
}

TEST(PortIds, TellNamesApartWhereverTheyAreCut) {
  EXPECT_NE(stable_port_id("EP 1", "33", 0), stable_port_id("EP", "1 33", 0));
  EXPECT_NE(stable_port_id("EP-40", "EP-40 MIDI 1", 0), stable_port_id("EP-40", "EP-40 MIDI 1", 1));
}

}  // namespace
}  // namespace kestrin::midi
