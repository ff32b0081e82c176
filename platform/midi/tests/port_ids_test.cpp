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
  const PortName ep{"EP-133", "EP-133 MIDI 1"};
  const PortName through{"Midi Through", "Midi Through Port-0"};
  PortIds ids;
  auto first = ids.assign({{20, ep}, {14, through}, {24, ep}, {28, ep}});
  ASSERT_EQ(first.size(), 4u);
  EXPECT_EQ(first[0], stable_port_id(ep.client, ep.port, 0));
  EXPECT_EQ(first[2], stable_port_id(ep.client, ep.port, 1));
  EXPECT_EQ(first[3], stable_port_id(ep.client, ep.port, 2));
  EXPECT_NE(first[0], first[2]);
  EXPECT_NE(first[2], first[3]);
  // Another device coming or going elsewhere in the list leaves the ids as they were.
  EXPECT_EQ(ids.assign({{20, ep}, {24, ep}, {28, ep}}),
            (std::vector<std::uint32_t>{first[0], first[2], first[3]}));
}

// Two devices with one name: the first leaving must not move the second onto its id (the page
// would take the second for the first, and the second's open connection would be lost).
TEST(PortIds, APortKeepsItsIdWhileItStaysListed) {
  const PortName ep{"EP-133", "EP-133 MIDI 1"};
  PortIds ids;
  auto both = ids.assign({{20, ep}, {24, ep}});
  EXPECT_EQ(ids.assign({{24, ep}}), std::vector<std::uint32_t>{both[1]});
  // The first comes back (at another handle): its own id again, the second's unchanged.
  EXPECT_EQ(ids.assign({{24, ep}, {32, ep}}), (std::vector<std::uint32_t>{both[1], both[0]}));
  // A handle reused for other names is a new port.
  const PortName other{"EP-40", "EP-40 MIDI 1"};
  auto renamed = ids.assign({{24, other}, {32, ep}});
  EXPECT_EQ(renamed[0], stable_port_id(other.client, other.port, 0));
  EXPECT_EQ(renamed[1], both[0]);
}

TEST(PortIds, TellNamesApartWhereverTheyAreCut) {
  EXPECT_NE(stable_port_id("EP 1", "33", 0), stable_port_id("EP", "1 33", 0));
  EXPECT_NE(stable_port_id("EP-40", "EP-40 MIDI 1", 0), stable_port_id("EP-40", "EP-40 MIDI 1", 1));
}

}  // namespace
}  // namespace kestrin::midi
