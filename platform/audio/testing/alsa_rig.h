#pragma once

// A sound card made of files, for running the real ALSA input without one: a /proc/asound and
// /sys/class/sound tree as the kernel lays them out, and an ALSA configuration (for
// ALSA_CONFIG_PATH) whose `hw:` and `plughw:` PCMs are ALSA's own `file` plugin reading a FIFO
// per capture device. What the test writes into a FIFO is what the device captures, in the order
// written and no faster than it is written; nothing happens between writes, so a test is as fast
// as its machine and never waits on a clock.
//
// `default` is a `file` PCM too: its capture side reads a file of silence (each probe opens it,
// which `default_opens` counts), its playback side writes `monitor_output()`.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/alsa_audio_input.h"

namespace kestrin::audio::testing {

struct RigCard {
  std::string id;    // the card's id, as in /proc/asound/cardN/id
  std::string name;  // its name in /proc/asound/cards
  std::uint16_t channels = 2;
  // A USB card: "vendor:product", and its /proc stream file offers `usb_rates` at `channels`.
  std::optional<std::string> usbid;
  std::optional<std::string> serial;
  std::vector<std::uint32_t> usb_rates{48000};
  // The rig's own card driver (the ALSA plugin module at this path) instead of ALSA's `file`
  // plugin: the card runs at `rate` only, overruns on request and is gone when its FIFO closes.
  std::optional<std::filesystem::path> driver;
  std::uint32_t rate = 48000;
};

class AlsaRig {
 public:
  // Lays the rig out in `folder`, which must exist and be empty.
  explicit AlsaRig(std::filesystem::path folder);
  ~AlsaRig();
  AlsaRig(const AlsaRig&) = delete;
  AlsaRig& operator=(const AlsaRig&) = delete;

  // Plugs a card with one capture device; its number. The configuration is written anew.
  int add(const RigCard& card);

  AlsaPaths paths() const;
  std::filesystem::path config() const { return folder_ / "asoundrc"; }
  // Points this process's ALSA at the rig (ALSA_CONFIG_PATH).
  void use() const;

  // Writes interleaved samples of a card at `rate` in the periods its stream reads them (whole
  // periods only); blocks while the FIFO is full (at most a generous time, then false).
  bool feed(int card, std::span<const float> samples, std::uint32_t rate);
  // Writes one period if the FIFO has room for it now; false when it had none.
  bool offer(int card, std::span<const float> period);
  // The card's capture device is open by `owner`, as the kernel reports it; `release` closes it.
  void hold(int card, pid_t owner);
  void release(int card);
  // The card leaves /proc/asound, then its FIFO closes: the device is unplugged.
  void unplug(int card);
  // The FIFO closes with the card still listed.
  void close_feed(int card);
  // A card with the rig's driver overruns when the next frames arrive, as if nobody read it in
  // time: those frames wait in its buffer and are lost when the stream restarts.
  void overrun(int card);
  // Silence flows into the card for as long as the thread lives. A stream blocks in its FIFO
  // while nothing is fed (a real card never stops delivering), so a test closing one lets it
  // flow meanwhile.
  std::jthread flow(int card, std::uint32_t rate = 48000);

  // How often `default` was opened for capture so far.
  int default_opens();
  std::filesystem::path monitor_output() const { return folder_ / "monitor.raw"; }

 private:
  struct Card {
    RigCard spec;
    int number;
    int fd = -1;
  };
  void write_config() const;
  std::filesystem::path fifo(const Card& c) const;
  std::filesystem::path pcm_dir(const Card& c) const;

  std::filesystem::path folder_;
  std::vector<Card> cards_;
  int inotify_ = -1;
  int default_opens_ = 0;
};

}  // namespace kestrin::audio::testing
