/*
 * Fakes sound cards in a folder so that the ALSA layer can run without hardware: proc and sys
 * trees to list from, a FIFO per card to read from, and an alsa-lib configuration that joins the
 * two. `add` lays down a card's files and regenerates the configuration, and `use` points alsa-lib
 * at it. Samples then reach a card's PCM through `feed`, `offer` or `flow`, while `hold`,
 * `release` and `unplug` rewrite its proc entries. A card's number is its index in `cards_`, so
 * entries stay there even after an unplug.
 */
#include "platform/audio/testing/alsa_rig.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace kestrin::audio::testing {

namespace fsys = std::filesystem;

namespace {

// Creates missing parent folders, which is how the card directories come to exist, and replaces
// the old text whole, so a status never mixes two states.
void write_file(const fsys::path& p, const std::string& text) {
  fsys::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::string quoted(const fsys::path& p) {
  return "\"" + p.string() + "\"";
}

}  // namespace

AlsaRig::AlsaRig(fsys::path folder) : folder_(std::move(folder)) {
  fsys::create_directories(folder_ / "proc");
  fsys::create_directories(folder_ / "sys");
  // A second of silence for `default` to read.
  write_file(folder_ / "default.raw", std::string(48000 * 2 * 4, '\0'));
  write_file(monitor_output(), "");
  write_config();
  inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // The watch needs `default.raw` to exist already, and is added after the rig's own write so that
  // this open isn't counted.
  if (inotify_ < 0 || inotify_add_watch(inotify_, (folder_ / "default.raw").c_str(), IN_OPEN) < 0)
    throw std::runtime_error("inotify failed");
}

AlsaRig::~AlsaRig() {
  for (auto& c : cards_)
    if (c.fd >= 0) ::close(c.fd);
  if (inotify_ >= 0) ::close(inotify_);
}

fsys::path AlsaRig::fifo(const Card& c) const {
  return folder_ / ("feed-" + c.spec.id);
}

fsys::path AlsaRig::pcm_dir(const Card& c) const {
  return folder_ / "proc" / ("card" + std::to_string(c.number)) / "pcm0c";
}

// The number is taken before the card is stored, so the first card is 0 and `cards_.at(number)`
// finds it again.
int AlsaRig::add(const RigCard& spec) {
  Card c{spec, static_cast<int>(cards_.size())};
  const fsys::path card = folder_ / "proc" / ("card" + std::to_string(c.number));
  write_file(card / "id", spec.id + "\n");
  write_file(pcm_dir(c) / "info",
             "card: " + std::to_string(c.number) + "\ndevice: 0\nname: " + spec.name + "\n");
  write_file(pcm_dir(c) / "sub0" / "status", "closed\n");
  if (spec.usbid) {
    write_file(card / "usbid", *spec.usbid + "\n");
    std::string rates;
    // Joins the rates as a comma-separated list: 44100 and 48000 become "44100, 48000".
    for (auto r : spec.usb_rates) rates += (rates.empty() ? "" : ", ") + std::to_string(r);
    write_file(card / "stream0", spec.name + " at usb-0000:00:14.0-" + std::to_string(c.number) +
                                     ", high speed : USB Audio\n\nCapture:\n  Status: Stop\n"
                                     "  Interface 2\n    Altset 1\n    Format: S24_3LE\n"
                                     "    Channels: " +
                                     std::to_string(spec.channels) + "\n    Rates: " + rates +
                                     "\n");
    const fsys::path sys = folder_ / "sys" / ("card" + std::to_string(c.number));
    fsys::create_directories(sys / "device");
    // Without a serial the file is absent rather than empty, so a reader meets a device that has
    // none.
    if (spec.serial) write_file(sys / "serial", *spec.serial + "\n");
  }
  ::unlink(fifo(c).c_str());
  // `mkfifo` fails on an existing path, hence the unlink of any leftover just before.
  if (::mkfifo(fifo(c).c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  // Read and write: opening never waits for a reader, and the PCM's own open never waits for a
  // writer.
  c.fd = ::open(fifo(c).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (c.fd < 0) throw std::runtime_error("cannot open the feed");
  cards_.push_back(std::move(c));

  std::string names;
  for (const auto& k : cards_)
    names += " " + std::to_string(k.number) + " [" + k.spec.id +
             "]: " + (k.spec.usbid ? "USB-Audio" : "Rig") + " - " + k.spec.name +
             "\n                      " + k.spec.name + " on the test rig\n";
  write_file(folder_ / "proc" / "cards", names);
  // Runs after the card is stored, because the configuration is generated from the whole of
  // `cards_`.
  write_config();
  return cards_.back().number;
}

// `hw:` and `plughw:` reach a card's PCMs by its id. A card's `hw:` is its FIFO behind a `multi`
// of its channel count, which gives it the fixed channel count of real hardware; `plughw:` reads
// the FIFO directly, so each read of a period is one read of the FIFO.
void AlsaRig::write_config() const {
  std::string c = "pcm.null { type null }\n";
  c += "pcm.default { type file slave.pcm \"null\" file " + quoted(monitor_output()) + " infile " +
       quoted(folder_ / "default.raw") + " format \"raw\" }\n";
  // Turns the arguments into a PCM name: `hw:mic,0` leads to `rig_hw_mic_0`, and `plughw:mic` to
  // `rig_plughw_mic_0` since DEV defaults to 0. The names defined per card below must keep this
  // pattern.
  for (const char* kind : {"hw", "plughw"})
    c += std::string("pcm.") + kind +
         " {\n  @args [ CARD DEV ]\n  @args.CARD { type string }\n"
         "  @args.DEV { type integer default 0 }\n  type empty\n"
         "  slave.pcm { @func concat strings [ \"rig_" +
         kind + "_\" $CARD \"_\" $DEV ] }\n}\n";
  for (const auto& k : cards_) {
    const std::string id = k.spec.id;
    if (k.spec.driver) {
      c += "pcm_type.kestrin_rig { lib " + quoted(*k.spec.driver) + " }\n";
      c += "pcm.rig_feed_" + id + " { type kestrin_rig fifo " + quoted(fifo(k)) + " channels " +
           std::to_string(k.spec.channels) + " rate " + std::to_string(k.spec.rate) + " }\n";
    } else {
      c += "pcm.rig_feed_" + id + " { type file slave.pcm \"null\" file \"/dev/null\" infile " +
           quoted(fifo(k)) + " format \"raw\" }\n";
    }
    c += "pcm.rig_plughw_" + id + "_0 { type plug slave.pcm \"rig_feed_" + id + "\" }\n";
    // The driver's PCM is given its channel count and rate above, so `hw` can be a plain alias of
    // it, with no `multi` to fix the channels.
    if (k.spec.driver) {
      c += "pcm.rig_hw_" + id + "_0 { type empty slave.pcm \"rig_feed_" + id + "\" }\n";
      continue;
    }
    c += "pcm.rig_hw_" + id + "_0 { type multi slaves.a { pcm \"rig_feed_" + id + "\" channels " +
         std::to_string(k.spec.channels) + " }\n";
    // Binds each channel to the same one of the slave; a stereo card gets `bindings.0` to channel
    // 0 and `bindings.1` to channel 1.
    for (int ch = 0; ch < k.spec.channels; ++ch)
      c += "  bindings." + std::to_string(ch) + " { slave a channel " + std::to_string(ch) + " }\n";
    c += "}\n";
  }
  write_file(config(), c);
}

AlsaPaths AlsaRig::paths() const {
  return {folder_ / "proc", folder_ / "sys", "default"};
}

// The variable is process-wide and takes the place of the system's configuration file, so set it
// before opening the PCMs.
void AlsaRig::use() const {
  ::setenv("ALSA_CONFIG_PATH", config().c_str(), 1);
}

// Sends whole periods only. At 48000 Hz and two channels a period is 48000 * 10 / 1000 = 480
// frames, so `chunk` is 960 samples, or 3840 bytes.
bool AlsaRig::feed(int card, std::span<const float> samples, std::uint32_t rate) {
  Card& c = cards_.at(static_cast<std::size_t>(card));
  const std::size_t chunk = static_cast<std::size_t>(rate) *
                            static_cast<std::size_t>(kPeriod.count()) / 1000 * c.spec.channels;
  // A period read from a FIFO that holds less repeats what the reader's buffer held before.
  if (samples.size() % chunk != 0) return false;
  for (std::size_t at = 0; at < samples.size(); at += chunk) {
    const std::size_t n = chunk;
    // One write per period, no larger than the pipe writes at once: a read of the period then
    // finds it whole.
    const auto* p = reinterpret_cast<const char*>(samples.data() + at);
    for (;;) {
      const ssize_t w = ::write(c.fd, p, n * sizeof(float));
      if (w == static_cast<ssize_t>(n * sizeof(float))) break;
      // Only a full pipe is worth waiting for. A partial write would leave the reader out of step
      // with the periods, so it ends the feed like any other error.
      if (w >= 0 || errno != EAGAIN) return false;
      pollfd pfd{c.fd, POLLOUT, 0};
      if (::poll(&pfd, 1, 30000) <= 0) return false;
    }
  }
  return true;
}

// Tries once and never waits, unlike `feed`: a full pipe or a closed feed gives false.
bool AlsaRig::offer(int card, std::span<const float> period) {
  const Card& c = cards_.at(static_cast<std::size_t>(card));
  const auto bytes = static_cast<ssize_t>(period.size() * sizeof(float));
  return c.fd >= 0 && ::write(c.fd, period.data(), period.size() * sizeof(float)) == bytes;
}

// Changes only what proc reports; the PCM itself stays as it was. The owner's pid lets a reader
// tell a hold of its own process from another program's.
void AlsaRig::hold(int card, pid_t owner) {
  const Card& c = cards_.at(static_cast<std::size_t>(card));
  write_file(pcm_dir(c) / "sub0" / "status",
             "state: RUNNING\nowner_pid   : " + std::to_string(owner) + "\n");
  write_file(pcm_dir(c) / "sub0" / "hw_params",
             "access: RW_INTERLEAVED\nformat: S16_LE\nsubformat: STD\nchannels: " +
                 std::to_string(c.spec.channels) + "\nrate: 48000 (48000/1)\n");
}

void AlsaRig::release(int card) {
  const Card& c = cards_.at(static_cast<std::size_t>(card));
  write_file(pcm_dir(c) / "sub0" / "status", "closed\n");
  write_file(pcm_dir(c) / "sub0" / "hw_params", "closed\n");
}

// The proc folder goes first, so by the time the closed FIFO ends the reader's stream the card is
// already gone from there.
void AlsaRig::unplug(int card) {
  Card& c = cards_.at(static_cast<std::size_t>(card));
  fsys::remove_all(folder_ / "proc" / ("card" + std::to_string(c.number)));
  close_feed(card);
}

// The signal is an empty file beside the FIFO: `feed-mic.overrun` for the id `mic`.
void AlsaRig::overrun(int card) {
  write_file(fifo(cards_.at(static_cast<std::size_t>(card))).string() + ".overrun", "");
}

void AlsaRig::close_feed(int card) {
  Card& c = cards_.at(static_cast<std::size_t>(card));
  if (c.fd >= 0) ::close(c.fd);
  // Marks the feed closed, so a second call and the destructor don't close a descriptor number
  // that may since have been reused.
  c.fd = -1;
}

std::jthread AlsaRig::flow(int card, std::uint32_t rate) {
  const Card& c = cards_.at(static_cast<std::size_t>(card));
  // The thread gets a copy of the descriptor, not the card, because a later `add` can move the
  // cards in memory. Stop the thread before closing the feed or destroying the rig.
  const int fd = c.fd;
  const std::size_t bytes = static_cast<std::size_t>(rate) *
                            static_cast<std::size_t>(kPeriod.count()) / 1000 * c.spec.channels *
                            sizeof(float);
  return std::jthread([fd, bytes](std::stop_token stop) {
    const std::vector<char> silence(bytes, 0);
    while (fd >= 0 && !stop.stop_requested()) {
      pollfd pfd{fd, POLLOUT, 0};
      // The timeout bounds how long a stop request goes unnoticed to about 10 ms. The write's
      // result is ignored, as silence that doesn't fit can be dropped.
      if (::poll(&pfd, 1, 10) > 0) (void)::write(fd, silence.data(), silence.size());
    }
  });
}

// Drains the pending events and returns a running total that is not reset, so compare two readings
// to see what happened between them.
int AlsaRig::default_opens() {
  alignas(inotify_event) char buf[4096];
  for (;;) {
    const ssize_t n = ::read(inotify_, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      if (e->mask & IN_OPEN) ++default_opens_;
      // One read can return several events of varying size, so each step covers the header plus
      // the `len` bytes of name behind it.
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  return default_opens_;
}

}  // namespace kestrin::audio::testing
