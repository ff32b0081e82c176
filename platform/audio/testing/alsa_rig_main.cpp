// kestrin-alsa-rig FOLDER: lays out a sound card made of files in FOLDER (see alsa_rig.h) with
// one USB input, "Rig Synth" (2 channels at 48 kHz), prints "ready", then feeds it a 1 kHz tone
// at half scale in real time until its standard input closes. For end-to-end tests of the
// program on the real ALSA input: run the program with KESTRIN_TEST_ALSA_RIG=FOLDER and
// ALSA_CONFIG_PATH=FOLDER/asoundrc.

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <thread>
#include <vector>

#include "platform/audio/testing/alsa_rig.h"

int main(int argc, char** argv) {
  using namespace kestrin::audio;
  if (argc != 2) {
    std::fprintf(stderr, "usage: kestrin-alsa-rig FOLDER\n");
    return 2;
  }
  testing::AlsaRig rig(argv[1]);
  const int card = rig.add({"RigSynth", "Rig Synth", 2, "1209:0001", "RIG1"});
  std::printf("ready\n");
  std::fflush(stdout);

  constexpr std::uint32_t kRate = 48000;
  const auto period = kPeriod;
  const std::size_t frames = kRate * period.count() / 1000;
  std::vector<float> chunk(frames * 2);
  std::uint64_t frame = 0;
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (::poll(&in, 1, 0) > 0) {
      char c;
      if (::read(STDIN_FILENO, &c, 1) <= 0) return 0;
    }
    for (std::size_t f = 0; f < frames; ++f, ++frame) {
      const auto v = static_cast<float>(
          0.5 * std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(frame) / kRate));
      chunk[2 * f] = chunk[2 * f + 1] = v;
    }
    // Nobody reading: the period is lost, as a card's would be.
    rig.offer(card, chunk);
    next += period;
    std::this_thread::sleep_until(next);
  }
}
