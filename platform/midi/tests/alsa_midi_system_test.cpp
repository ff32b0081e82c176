#include "platform/midi/alsa_midi_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kestrin::midi {
namespace {

bool has_sequencer() {
  struct stat st {};
  return ::stat("/dev/snd/seq", &st) == 0;
}

// Containers and CI machines have no sequencer: the system must say so and list nothing.
TEST(AlsaMidiSystem, WithoutASequencerRefusesClientsAndListsNothing) {
  if (has_sequencer()) GTEST_SKIP() << "this machine has an ALSA sequencer";
  auto system = make_alsa_midi_system();
  auto client = system->create_client("midi-plugin blank input");
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error(), kUnavailable);
  EXPECT_TRUE(system->sources().empty());
  EXPECT_TRUE(system->destinations().empty());
  auto watch = system->watch_devices([] {});
  ASSERT_FALSE(watch.has_value());
  EXPECT_EQ(watch.error(), kUnavailable);
}

// Where there is a sequencer, our own ports are never listed as devices.
TEST(AlsaMidiSystem, NeverListsItsOwnPorts) {
  if (!has_sequencer()) GTEST_SKIP() << "no ALSA sequencer here";
  auto system = make_alsa_midi_system();
  auto before = system->sources().size();
  auto client = system->create_client("");
  ASSERT_TRUE(client.has_value());
  auto port = (*client)->create_input_port("", [](std::span<const std::uint8_t>) {});
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(system->sources().size(), before);
  EXPECT_FALSE(port->alive());
}

}  // namespace
}  // namespace kestrin::midi
