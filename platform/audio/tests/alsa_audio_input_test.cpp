// The ALSA input: its reading of /proc/asound, and a smoke test of the real backend that runs
// wherever the machine has a capture device.

#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "platform/audio/alsa_audio_input.h"
#include "platform/core/testing/temp_dir.h"

namespace kestrin::audio {
namespace {

using kestrin::testing::TempDir;

// Each case compares the whole vector, so the order of the ranges is checked along with their
// values.
TEST(UsbStreamFile, CaptureAltsetsBecomeRanges) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<SupportedRange> ranges;
  };
  // The playback section comes first and has 6 channels, so a parser that ignored section headings
  // would yield an extra range. In the capture section, the listed rates 44100 and 48000 become
  // two ranges whose ends are equal, and the continuous rate becomes one range from 8000 to 96000.
  // S24_3LE and S16_LE are both expected as F32.
  const char* both =
      "TE EP-133 at usb-0000:00:14.0-1, high speed : USB Audio\n"
      "\n"
      "Playback:\n"
      "  Status: Stop\n"
      "  Interface 1\n"
      "    Altset 1\n"
      "    Format: S24_3LE\n"
      "    Channels: 6\n"
      "    Rates: 48000\n"
      "\n"
      "Capture:\n"
      "  Status: Stop\n"
      "  Interface 2\n"
      "    Altset 1\n"
      "    Format: S24_3LE\n"
      "    Channels: 2\n"
      "    Endpoint: 0x82 (2 IN) (ASYNC)\n"
      "    Rates: 44100, 48000\n"
      "    Altset 2\n"
      "    Format: S16_LE\n"
      "    Channels: 12\n"
      "    Rates: 8000 - 96000 (continuous)\n";
  const std::vector<Case> cases{
      {"both directions",
       both,
       {{44100, 44100, 2, SampleFormat::F32},
        {48000, 48000, 2, SampleFormat::F32},
        {8000, 96000, 12, SampleFormat::F32}}},
      {"playback only", "X\n\nPlayback:\n  Interface 1\n    Channels: 2\n    Rates: 48000\n", {}},
      {"rates before channels are ignored", "X\nCapture:\n    Rates: 48000\n", {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_usb_stream_ranges(c.text), c.ranges) << c.name;
}

// A card tree as the kernel lays it out: a USB card that is free, with a second capture device;
// a USB card a sound server holds, and one this process holds.
TEST(AlsaListing, ListsEveryCaptureDeviceWithStableIdsAndWhoHoldsIt) {
  TempDir proc, sys;
  // Card 2 has a directory below but no entry here, and the listing must still hold it as the last
  // device.
  proc.write("cards",
             " 0 [EP133          ]: USB-Audio - EP-133 K.O. II\n"
             "                      Teenage Engineering EP-133 K.O. II at usb-0000:00:14.0-1\n"
             " 1 [Busy           ]: USB-Audio - Busy Box\n"
             "                      Somebody Busy Box at usb-0000:00:14.0-2\n");
  proc.write("card0/id", "EP133\n");
  proc.write("card0/usbid", "2367:0001\n");
  proc.write("card0/pcm0c/sub0/status", "closed\n");
  proc.write("card0/pcm0c/info", "card: 0\ndevice: 0\nname: USB Audio\n");
  proc.write("card0/pcm1c/sub0/status", "closed\n");
  proc.write("card0/pcm1c/info", "card: 0\ndevice: 1\nname: USB Audio #1\n");
  proc.write("card0/stream0", "X\nCapture:\n  Interface 2\n    Channels: 2\n    Rates: 48000\n");
  // Device 1 of card 0 can capture, but its stream text has only a playback section, so its ranges
  // must come out empty.
  proc.write("card0/stream1", "X\nPlayback:\n    Channels: 2\n    Rates: 48000\n");
  proc.write("card1/id", "Busy\n");
  proc.write("card1/usbid", "1234:5678\n");
  proc.write("card1/pcm0c/sub0/status", "state: RUNNING\nowner_pid   : 1\n");
  proc.write("card1/stream0", "X\nCapture:\n    Channels: 4\n    Rates: 44100\n");
  proc.write("card2/id", "Mine\n");
  proc.write("card2/usbid", "1234:9999\n");
  // The state is the same as on card 1, but the owner is this test's own process id, and that
  // alone must keep the device from counting as busy.
  proc.write("card2/pcm0c/sub0/status",
             "state: RUNNING\nowner_pid   : " + std::to_string(::getpid()) + "\n");
  proc.write("card2/stream0", "X\nCapture:\n    Channels: 2\n    Rates: 48000\n");
  // Only card 0 gets a serial. Its uid carries SN42, while the uid of card 2 falls back to the
  // card id, Mine.
  sys.write("card0/serial", "SN42\n");
  std::filesystem::create_directories(sys / "card0/device");

  auto input = make_alsa_audio_input({proc.path, sys.path});
  auto listed = input->list();
  ASSERT_TRUE(listed);
  std::vector<std::pair<InputDevice, std::vector<SupportedRange>>> cards;
  // The listing may hold entries with other kinds of handle, so only the plughw ones are counted
  // and compared.
  for (const auto& d : listed->devices)
    if (d.first.handle.starts_with("plughw:")) cards.push_back(d);
  // Three cards give four devices because card 0 has two. This must be an ASSERT, since the
  // indexes below would run past the end of a shorter list.
  ASSERT_EQ(cards.size(), 4u);
  EXPECT_EQ(cards[0].first.handle, "plughw:CARD=EP133,DEV=0");
  EXPECT_EQ(cards[0].first.uid, "usb:2367:0001:SN42:0");
  // The card's name from the cards file is joined with the device name from pcm0c/info. Card 1 has
  // no info file, so its name below stands alone.
  EXPECT_EQ(cards[0].first.name, "EP-133 K.O. II, USB Audio");
  EXPECT_EQ(cards[0].second, (std::vector<SupportedRange>{{48000, 48000, 2, SampleFormat::F32}}));
  EXPECT_EQ(cards[1].first.handle, "plughw:CARD=EP133,DEV=1");
  EXPECT_TRUE(cards[1].second.empty());  // no capture section: left out by the listing
  EXPECT_EQ(cards[2].first.name, "Busy Box");
  EXPECT_TRUE(cards[2].first.busy);
  EXPECT_EQ(cards[2].second, (std::vector<SupportedRange>{{44100, 44100, 4, SampleFormat::F32}}));
  EXPECT_EQ(cards[3].first.uid, "usb:1234:9999:Mine:0");
  EXPECT_FALSE(cards[3].first.busy);
  for (const auto& [d, r] : cards) EXPECT_EQ(input->ranges(d), r) << d.handle;
  // The config matches the card's one range, 4 channels at 44100, so the refusal comes from the
  // other holder and not from the format.
  EXPECT_EQ(input->build_stream(cards[2].first, {4, 44100, SampleFormat::F32}, {}).error(),
            kDeviceBusy);
}

TEST(AlsaListing, NoSoundCardsMeansNoInputsAndNoFailure) {
  TempDir proc;
  auto input = make_alsa_audio_input({proc.path, proc.path});
  auto devices = input->devices();
  ASSERT_TRUE(devices);
  EXPECT_TRUE(devices->empty());
  EXPECT_FALSE(input->default_device());
}

// The real backend on this machine's devices: the first input that offers a float stream
// delivers blocks of whole frames.
TEST(AlsaSmoke, RealInputDeliversBlocks) {
  auto input = make_alsa_audio_input();
  auto devices = input->devices();
  ASSERT_TRUE(devices);
  for (const auto& d : *devices) {
    auto ranges = input->ranges(d);
    if (ranges.empty()) continue;
    const SupportedRange r = ranges.front();
    std::mutex mu;
    std::condition_variable cv;
    std::size_t blocks = 0;
    bool torn = false;
    // The callback below captures these locals by reference. They are declared before the stream,
    // so they are destroyed after it, even when an ASSERT returns early.
    StreamConfig config{r.channels, r.max_rate, SampleFormat::F32};
    InputCallbacks cb;
    cb.f32 = [&](std::span<const float> block) {
      std::lock_guard lock(mu);
      // The block's size counts samples, not frames: with 2 channels, 6 samples are three whole
      // frames and 7 are torn. Once set, the flag stays set.
      torn = torn || block.size() % config.channels != 0;
      ++blocks;
      cv.notify_all();
    };
    auto stream = input->build_stream(d, config, std::move(cb));
    if (!stream) continue;  // taken by another program since the listing
    ASSERT_TRUE((*stream)->start()) << d.handle;
    std::unique_lock lock(mu);
    // The wait gives up the mutex while it sleeps, which lets the callback count its blocks, and
    // it ends after 10 seconds if fewer than three arrive.
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return blocks >= 3; }));
    EXPECT_FALSE(torn);
    // The lock is released before the stream goes away, because a callback still waiting for the
    // mutex could otherwise hold up the teardown.
    lock.unlock();
    stream->reset();
    // One working stream is enough. The skip below is reached when no device offered a range or
    // none could be opened.
    return;
  }
  GTEST_SKIP() << "this machine has no capture device";
}

}  // namespace
}  // namespace kestrin::audio
