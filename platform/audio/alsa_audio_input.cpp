/*
 * Lists capture devices from the /proc/asound tree and streams audio from a chosen one through
 * ALSA. cards() reads the tree afresh on each call, while a device's limits come from its USB
 * stream file, a short probe or the values kept in Held. build_stream opens and configures a PCM
 * and hands it to an AlsaStream, whose start() launches a thread that waits for audio, reads up to
 * a period, calls the callback for the stream's format and then feeds the optional monitor output.
 * Held is shared by the input and its streams, which lets the listing tell this process's own
 * devices from those another one holds.
 */
#include "platform/audio/alsa_audio_input.h"

#include <alsa/asoundlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/core/thread_name.h"

namespace kestrin::audio {

namespace fsys = std::filesystem;

namespace {

constexpr std::uint32_t kMinRate = 8000;
constexpr std::uint32_t kMaxRate = 192000;
// The probe tests these rates and no others, so a device's odd rates do not show up in its ranges.
constexpr std::uint32_t kUsualRates[] = {8000,  11025, 16000, 22050,  32000, 44100,
                                         48000, 88200, 96000, 176400, 192000};
constexpr const char* kDefault = "default";
// Periods per buffer: about 50 ms of audio waits in the device before it overruns.
constexpr unsigned kPeriods = 5;

// A file that cannot be opened gives an empty string, which the callers treat as a missing value.
std::string read_text(const fsys::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string trimmed(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

// Takes the digits at the start and ignores what follows: "48000 (48000/1)" gives 48000 and "0c"
// gives 0. No leading digit, or a value beyond 32 bits, gives none.
std::optional<std::uint32_t> number(std::string_view s) {
  s = s.substr(0, s.find_first_not_of("0123456789"));
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p == s.data()) return std::nullopt;
  return v;
}

// The value of a "key : value" line of a /proc file, trimmed; empty when absent.
std::string proc_field(const std::string& text, std::string_view key) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (trimmed(std::string_view(line).substr(0, colon)) == key)
      return trimmed(line.substr(colon + 1));
  }
  return {};
}

snd_pcm_format_t alsa_format(SampleFormat f) {
  switch (f) {
    case SampleFormat::F32:
      return SND_PCM_FORMAT_FLOAT_LE;
    case SampleFormat::I32:
      return SND_PCM_FORMAT_S32_LE;
    case SampleFormat::I16:
      return SND_PCM_FORMAT_S16_LE;
    case SampleFormat::U16:
      return SND_PCM_FORMAT_U16_LE;
  }
  return SND_PCM_FORMAT_FLOAT_LE;
}

std::size_t sample_bytes(SampleFormat f) {
  return f == SampleFormat::I16 || f == SampleFormat::U16 ? 2 : 4;
}

// Takes ALSA's negative error code. The common causes get fixed texts; the rest carry ALSA's own
// wording.
std::string open_error_text(int err) {
  if (err == -ENOENT || err == -ENODEV || err == -ENXIO) return std::string(kDeviceNotAvailable);
  if (err == -EBUSY) return std::string(kDeviceBusy);
  if (err == -EINVAL) return std::string(kInvalidArgument);
  return backend_error(snd_strerror(err));
}

// The limits of a PCM opened without blocking, closed again at once: its largest channel count
// and the usual rates it takes at that count.
std::vector<SupportedRange> probe(const std::string& name, std::uint16_t channel_cap) {
  snd_pcm_t* pcm = nullptr;
  // A device that cannot be opened, for instance because it is in use, gives an empty list and no
  // error.
  if (snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0) return {};
  std::vector<SupportedRange> out;
  snd_pcm_hw_params_t* hw = nullptr;
  // The pointer stays null if the allocation fails, which the tests of hw below rely on.
  snd_pcm_hw_params_malloc(&hw);
  unsigned cmax = 0;
  if (hw && snd_pcm_hw_params_any(pcm, hw) >= 0 &&
      snd_pcm_hw_params_get_channels_max(hw, &cmax) >= 0 && cmax > 0) {
    // The cap bounds what a virtual device reports as its largest channel count, and it keeps the
    // value within 16 bits.
    const auto ch = static_cast<std::uint16_t>(std::min<unsigned>(cmax, channel_cap));
    // The channel count is fixed before the rates are tested, so a rate is listed if it works
    // together with that count.
    if (snd_pcm_hw_params_set_channels(pcm, hw, ch) >= 0)
      for (std::uint32_t rate : kUsualRates)
        if (rate >= kMinRate && rate <= kMaxRate &&
            snd_pcm_hw_params_test_rate(pcm, hw, rate, 0) >= 0)
          out.push_back({rate, rate, ch, SampleFormat::F32});
  }
  if (hw) snd_pcm_hw_params_free(hw);
  snd_pcm_close(pcm);
  return out;
}

// The channels and rate a holder runs a device at (its sub0/hw_params), as one range.
std::vector<SupportedRange> running_config(const fsys::path& pcm) {
  // While nobody holds the device this file has no channels or rate line, so the result is empty.
  const std::string text = read_text(pcm / "sub0" / "hw_params");
  const auto channels = number(proc_field(text, "channels"));
  const auto rate = number(proc_field(text, "rate"));
  if (!channels || !rate || *channels == 0 || *channels > 0xFFFF) return {};
  return {{*rate, *rate, static_cast<std::uint16_t>(*channels), SampleFormat::F32}};
}

// What this process holds open, and the last limits read of each card device, shared by the
// input and its streams.
struct Held {
  // Guards both maps: streams may be closed on one thread while another lists devices.
  std::mutex mu;
  std::map<std::string, int> open;  // handle → streams
  std::map<std::string, std::vector<SupportedRange>> limits;
};

struct CardDevice {
  std::string handle;  // plughw:CARD=<id>,DEV=<n>
  // Used for probing: it shows the hardware's own limits, whereas the plughw handle converts
  // formats, rates and channels and would accept far more.
  std::string hw;      // hw:CARD=<id>,DEV=<n>
  std::string name;
  std::string uid;
  fsys::path pcm;          // /proc/asound/cardN/pcmDc
  fsys::path stream_file;  // USB only
  bool usb = false;
  // Held by someone else. At most one of busy and own is set, and both stay false while the device
  // is closed.
  bool busy = false;
  bool own = false;
};

// Owns an opened and configured PCM together with the thread that reads it. Callbacks run on that
// thread, so they must return well within the buffered time, and none of them may destroy the
// stream, because the destructor joins the thread.
class AlsaStream final : public InputStream {
 public:
  AlsaStream(snd_pcm_t* pcm, StreamConfig config, InputCallbacks callbacks,
             snd_pcm_uframes_t period, std::shared_ptr<Held> held, std::string handle,
             fsys::path presence, std::string monitor_device)
      : pcm_(pcm),
        config_(config),
        callbacks_(std::move(callbacks)),
        period_(period),
        held_(std::move(held)),
        handle_(std::move(handle)),
        presence_(presence.string()),
        monitor_device_(std::move(monitor_device)) {
    // Room for one period: 480 frames of two F32 channels need 480 × 2 × 4 = 3840 bytes.
    buffer_.resize(period_ * config_.channels * sample_bytes(config_.format));
    std::lock_guard lock(held_->mu);
    ++held_->open[handle_];
  }
  ~AlsaStream() override {
    // The thread uses both PCMs, so it must have ended before either is closed. It is not joinable
    // if start() was not called or failed.
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
    close_monitor();
    snd_pcm_close(pcm_);
    std::lock_guard lock(held_->mu);
    // The entry has to go when the count reaches zero, because cards() asks whether the handle is
    // present and does not look at the count.
    if (--held_->open[handle_] <= 0) held_->open.erase(handle_);
  }

  std::expected<void, std::string> start() override {
    if (int err = snd_pcm_prepare(pcm_); err < 0)
      return std::unexpected(backend_error(snd_strerror(err)));
    // Capture is started here explicitly: waiting on a prepared PCM does not set it running, so
    // the thread would time out again and again.
    if (int err = snd_pcm_start(pcm_); err < 0)
      return std::unexpected(backend_error(snd_strerror(err)));
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    return {};
  }

  bool reports_overruns() const override { return true; }

  std::expected<void, std::string> set_monitor(bool on) override {
    if (!on) {
      close_monitor();
      return {};
    }
    // Held while the output is opened. The capture thread merely tries this lock, so it skips its
    // monitor blocks meanwhile and goes on reading.
    std::lock_guard lock(monitor_mu_);
    // Turning on a monitor that is already on succeeds and changes nothing.
    if (monitor_) return {};
    snd_pcm_t* out = nullptr;
    if (int err =
            snd_pcm_open(&out, monitor_device_.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
        err < 0)
      return std::unexpected(open_error_text(err));
    // Allows resampling and asks for about 100 ms (100000 µs) of latency. The output takes the
    // capture's format, channels and rate, since play() writes the same buffer unconverted.
    if (snd_pcm_set_params(out, alsa_format(config_.format), SND_PCM_ACCESS_RW_INTERLEAVED,
                           config_.channels, config_.rate, 1, 100000) < 0) {
      snd_pcm_close(out);
      return std::unexpected(std::string(kConfigNotSupported));
    }
    monitor_ = out;
    return {};
  }

 private:
  void close_monitor() {
    std::lock_guard lock(monitor_mu_);
    if (!monitor_) return;
    // Back to blocking mode, because a drain in non-blocking mode returns before the queued sound
    // has been played.
    snd_pcm_nonblock(monitor_, 0);
    snd_pcm_drain(monitor_);
    snd_pcm_close(monitor_);
    monitor_ = nullptr;
  }

  // A card that left /proc/asound was unplugged, whatever the PCM still answers.
  bool removed() const { return !presence_.empty() && ::access(presence_.c_str(), F_OK) != 0; }

  void run(std::stop_token stop) {
    set_thread_name("kestrin-audio-in");
    const std::size_t n = config_.channels;
    while (!stop.stop_requested()) {
      // The 100 ms limit bounds how long a stop request waits and how often a silent device is
      // checked for removal.
      const int ready = snd_pcm_wait(pcm_, 100);
      // Asked again after the wait, so a stop that came in meanwhile does not lead to another
      // callback.
      if (stop.stop_requested()) return;
      if (ready == 0) {
        if (removed()) return fail(-ENODEV);
        continue;
      }
      // A failed wait yields its error code in place of a frame count, so both kinds of failure go
      // through the same branches below.
      snd_pcm_sframes_t got = ready < 0 ? ready : snd_pcm_readi(pcm_, buffer_.data(), period_);
      // Woken without data to read; wait again.
      if (got == -EAGAIN) continue;
      if (got == -EPIPE || got == -ESTRPIPE) {
        if (const int err = recover_overrun(static_cast<int>(got)); err < 0) return fail(err);
        continue;
      }
      if (got < 0) return fail(static_cast<int>(got));
      // Checked after a successful read as well; the block just read is then dropped.
      if (removed()) return fail(-ENODEV);
      // ALSA counts frames, the callbacks count samples over all channels: 480 stereo frames are
      // 960 samples. A read may bring less than a period.
      deliver(static_cast<std::size_t>(got) * n);
      // After the delivery, so the monitor cannot delay the block on its way to the callback.
      play(static_cast<std::size_t>(got));
    }
  }

  // The samples of an overrun are gone; the stream goes on and reports the loss: at least the
  // frames the device held, which the restart drops (how long it stood still, no stamp every
  // layer keeps tells).
  // 0, or why the stream could not go on.
  int recover_overrun(int err) {
    std::uint64_t lost = 0;
    snd_pcm_status_t* status = nullptr;
    if (snd_pcm_status_malloc(&status) >= 0) {
      // Must be read before the recovery, which resets the PCM and with it the number of waiting
      // frames.
      if (snd_pcm_status(pcm_, status) >= 0) lost = snd_pcm_status_get_avail(status);
      snd_pcm_status_free(status);
    }
    // The last argument keeps ALSA from printing the error itself.
    if (int e = snd_pcm_recover(pcm_, err, 1); e < 0) return e;
    // Recovering from an overrun leaves the PCM prepared but not running, so capture has to be
    // started again.
    if (int e = snd_pcm_start(pcm_); e < 0) return e;
    // Reports at least 1, so the loss is noticed even when the status could not be read.
    if (callbacks_.overrun) callbacks_.overrun(std::max<std::uint64_t>(lost, 1));
    return 0;
  }

  void deliver(std::size_t samples) {
    const void* d = buffer_.data();
    // The callback that fits the stream's format is called, and an unset one is skipped. The
    // samples lie in buffer_, which the next read overwrites, so a callback must copy what it
    // wants to keep.
    switch (config_.format) {
      case SampleFormat::F32:
        if (callbacks_.f32) callbacks_.f32({static_cast<const float*>(d), samples});
        break;
      case SampleFormat::I32:
        if (callbacks_.i32) callbacks_.i32({static_cast<const std::int32_t*>(d), samples});
        break;
      case SampleFormat::I16:
        if (callbacks_.i16) callbacks_.i16({static_cast<const std::int16_t*>(d), samples});
        break;
      case SampleFormat::U16:
        if (callbacks_.u16) callbacks_.u16({static_cast<const std::uint16_t*>(d), samples});
        break;
    }
  }

  // The monitor never holds the input up: a full output drops the block, a turn-off in
  // progress skips it.
  void play(std::size_t frames) {
    std::unique_lock lock(monitor_mu_, std::try_to_lock);
    if (!lock || !monitor_) return;
    const snd_pcm_sframes_t w = snd_pcm_writei(monitor_, buffer_.data(), frames);
    // The output ran dry or was suspended. This makes it ready again; the current block is lost
    // and a later one restarts the sound.
    if (w == -EPIPE || w == -ESTRPIPE) snd_pcm_recover(monitor_, static_cast<int>(w), 1);
  }

  // Called on the capture thread just before run() returns, so no further callback follows. Codes
  // that mean the device is gone share one text.
  void fail(int err) {
    if (!callbacks_.error) return;
    callbacks_.error(err == -ENODEV || err == -EBADFD || err == -EIO
                         ? std::string(kDeviceNotAvailable)
                         : backend_error(snd_strerror(err)));
  }

  snd_pcm_t* pcm_;
  StreamConfig config_;
  InputCallbacks callbacks_;
  snd_pcm_uframes_t period_;
  std::shared_ptr<Held> held_;
  std::string handle_;
  std::string presence_;
  std::string monitor_device_;
  std::vector<std::uint8_t> buffer_;
  // Guards monitor_, which the caller's thread sets and clears while the capture thread writes to
  // it.
  std::mutex monitor_mu_;
  snd_pcm_t* monitor_ = nullptr;
  std::jthread thread_;
};

// Keeps no device list of its own: each question reads /proc/asound again, so cards plugged in or
// out show up at the next call. Held is shared ownership, so a stream can still sign off after the
// input is gone.
class AlsaAudioInput final : public AudioInput {
 public:
  explicit AlsaAudioInput(AlsaPaths paths)
      : paths_(std::move(paths)), held_(std::make_shared<Held>()) {}

  std::expected<DeviceList, std::string> list() override {
    DeviceList out;
    const auto cards_now = cards();
    if (!cards_now.empty()) {
      // The default device is listed first, and only if its probe finds a rate; at most two
      // channels are offered for it.
      auto ranges = probe(kDefault, 2);
      if (!ranges.empty()) {
        out.default_device = default_input();
        out.devices.emplace_back(*out.default_device, std::move(ranges));
      }
    }
    for (const auto& c : cards_now)
      out.devices.emplace_back(InputDevice{c.handle, c.name, c.uid, c.busy}, card_ranges(c));
    return out;
  }

  std::expected<std::vector<InputDevice>, std::string> devices() override {
    auto l = list();
    if (!l) return std::unexpected(l.error());
    std::vector<InputDevice> out;
    for (auto& [d, r] : l->devices) out.push_back(std::move(d));
    return out;
  }

  std::optional<InputDevice> default_device() override {
    // A machine without any sound card has no default either; opening it would only log.
    if (cards().empty() || probe(kDefault, 2).empty()) return std::nullopt;
    return default_input();
  }

  std::vector<SupportedRange> ranges(const InputDevice& device) override {
    if (device.handle == kDefault) return probe(kDefault, 2);
    // The handle is looked up afresh, so a device that has gone gives an empty list.
    for (const auto& c : cards())
      if (c.handle == device.handle) return card_ranges(c);
    return {};
  }

  std::expected<std::unique_ptr<InputStream>, std::string> build_stream(
      const InputDevice& device, const StreamConfig& config, InputCallbacks callbacks) override {
    // Zero channels would leave the stream with an empty read buffer.
    if (config.channels == 0) return std::unexpected(std::string(kInvalidArgument));
    fsys::path presence;
    if (device.handle != kDefault) {
      const auto all = cards();
      auto it = std::ranges::find(all, device.handle, &CardDevice::handle);
      if (it == all.end()) return std::unexpected(std::string(kDeviceNotAvailable));
      // Busy means another process holds it. A device this process has open passes here and is
      // left for ALSA to accept or refuse.
      if (it->busy) return std::unexpected(std::string(kDeviceBusy));
      // The stream watches this path to notice that the card was unplugged. For the default device
      // it stays empty and the watch is off.
      presence = it->pcm;
    }
    snd_pcm_t* pcm = nullptr;
    if (int err =
            snd_pcm_open(&pcm, device.handle.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
        err < 0)
      return std::unexpected(open_error_text(err));
    auto period = configure(pcm, config);
    if (!period) {
      // No stream owns the PCM yet, so it has to be closed here. After the line below, AlsaStream
      // closes it.
      snd_pcm_close(pcm);
      return std::unexpected(std::string(kConfigNotSupported));
    }
    return std::make_unique<AlsaStream>(pcm, config, std::move(callbacks), *period, held_,
                                        device.handle, presence, paths_.monitor);
  }

 private:
  static InputDevice default_input() {
    return InputDevice{kDefault, std::string("Default"), std::string("alsa:default")};
  }

  // Interleaved samples of the stream's format in periods of `kPeriod`; the period chosen.
  static std::optional<snd_pcm_uframes_t> configure(snd_pcm_t* pcm, const StreamConfig& config) {
    snd_pcm_hw_params_t* hw = nullptr;
    if (snd_pcm_hw_params_malloc(&hw) < 0) return std::nullopt;
    unsigned rate = config.rate;
    unsigned period_us = static_cast<unsigned>(
        std::chrono::duration_cast<std::chrono::microseconds>(kPeriod).count());
    // Five periods, so a 10 ms period gives a buffer of 50 ms.
    unsigned buffer_us = period_us * kPeriods;
    snd_pcm_uframes_t period = 0;
    // Each call narrows what the ones before it left open, so "any" comes first and the period
    // size is read after the settings are installed. The rate must be met exactly, with resampling
    // allowed to reach it, while period and buffer times settle for the nearest value. One failure
    // stops the chain.
    const bool ok = snd_pcm_hw_params_any(pcm, hw) >= 0 &&
                    snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
                    snd_pcm_hw_params_set_format(pcm, hw, alsa_format(config.format)) >= 0 &&
                    snd_pcm_hw_params_set_channels(pcm, hw, config.channels) >= 0 &&
                    snd_pcm_hw_params_set_rate_resample(pcm, hw, 1) >= 0 &&
                    snd_pcm_hw_params_set_rate(pcm, hw, rate, 0) >= 0 &&
                    snd_pcm_hw_params_set_period_time_near(pcm, hw, &period_us, nullptr) >= 0 &&
                    snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer_us, nullptr) >= 0 &&
                    snd_pcm_hw_params(pcm, hw) >= 0 &&
                    snd_pcm_hw_params_get_period_size(hw, &period, nullptr) >= 0 && period > 0;
    snd_pcm_hw_params_free(hw);
    if (!ok) return std::nullopt;
    return period;
  }

  std::vector<SupportedRange> card_ranges(const CardDevice& c) {
    // The stream file lists the formats even while the device is in use, so USB devices need no
    // probe and no stored limits.
    if (c.usb) return parse_usb_stream_ranges(read_text(c.stream_file));
    std::lock_guard lock(held_->mu);
    // Creates an empty entry for a handle not seen before, which the next line reads as "no limits
    // known".
    auto& known = held_->limits[c.handle];
    // A device in use cannot be probed: its limits from when it was free, else what its holder
    // runs it at.
    if (c.own || c.busy) return known.empty() ? running_config(c.pcm) : known;
    auto found = probe(c.hw, 64);
    // A failed probe returns nothing but leaves the last good limits in place for when the device
    // is in use.
    if (!found.empty()) known = found;
    return found;
  }

  // Short names by card number, from /proc/asound/cards (" 0 [id   ]: driver - name").
  std::map<std::uint32_t, std::string> card_names() const {
    // For " 1 [Mic    ]: USB-Audio - Desk Mic" it captures 1 and "Desk Mic". The second line a
    // card has in that file does not match and is skipped.
    static const std::regex line(R"(^\s*(\d+)\s+\[[^\]]*\]:\s*\S+\s+-\s+(.*)$)");
    std::map<std::uint32_t, std::string> out;
    std::istringstream in(read_text(paths_.proc / "cards"));
    for (std::string l; std::getline(in, l);) {
      std::smatch m;
      if (std::regex_match(l, m, line))
        if (auto n = number(m[1].str())) out[*n] = trimmed(m[2].str());
    }
    return out;
  }

  // Builds one entry per capture PCM, ordered by card and then device number. A missing
  // /proc/asound gives an empty list, since the directory error is taken in ec and not thrown.
  std::vector<CardDevice> cards() const {
    std::vector<CardDevice> out;
    std::error_code ec;
    std::vector<std::pair<std::uint32_t, fsys::path>> dirs;
    for (const auto& e : fsys::directory_iterator(paths_.proc, ec)) {
      const auto n = e.path().filename().string();
      // The tree also links to cards by their id; skipping links keeps a card whose id starts with
      // "card" from being listed twice.
      if (!n.starts_with("card") || fsys::is_symlink(e.path())) continue;
      // The plain file "cards" passes the prefix test but has no digit after it, so it drops out
      // here.
      if (auto k = number(n.substr(4)); k && n.size() > 4) dirs.emplace_back(*k, e.path());
    }
    if (dirs.empty()) return out;
    // Sorts by number, so card10 comes after card2.
    std::ranges::sort(dirs);
    const auto names = card_names();
    const auto me = std::to_string(::getpid());
    for (const auto& [k, dir] : dirs) {
      const std::string card = dir.filename().string();
      const std::string id = trimmed(read_text(dir / "id"));
      if (id.empty()) continue;
      const std::string usbid = trimmed(read_text(dir / "usbid"));
      std::vector<int> pcms;
      for (const auto& e : fsys::directory_iterator(dir, ec)) {
        const auto n = e.path().filename().string();
        // The name ends in c for capture and p for playback: pcm0c is kept with number 0, pcm0p is
        // not.
        if (n.starts_with("pcm") && n.ends_with("c"))
          if (auto d = number(n.substr(3))) pcms.push_back(static_cast<int>(*d));
      }
      std::ranges::sort(pcms);
      const auto named = names.find(k);
      const std::string card_name =
          named != names.end() && !named->second.empty() ? named->second : id;
      for (int d : pcms) {
        CardDevice c;
        c.pcm = dir / ("pcm" + std::to_string(d) + "c");
        c.handle = "plughw:CARD=" + id + ",DEV=" + std::to_string(d);
        c.hw = "hw:CARD=" + id + ",DEV=" + std::to_string(d);
        const std::string status = read_text(c.pcm / "sub0" / "status");
        // A status that cannot be read is empty and therefore counts as open, so the device is not
        // probed.
        if (!trimmed(status).starts_with("closed")) {
          std::lock_guard lock(held_->mu);
          // A stream on "default" is counted under that name and not under the card's handle, so
          // the process number can still show that the card is held from here.
          c.own = held_->open.contains(c.handle) || proc_field(status, "owner_pid") == me;
          c.busy = !c.own;
        }
        std::string pcm_name;
        std::istringstream info(read_text(c.pcm / "info"));
        for (std::string line; std::getline(info, line);)
          if (line.starts_with("name: ")) pcm_name = trimmed(line.substr(6));
        // The PCM's own name is added just when the card has several capture devices to tell
        // apart.
        c.name = pcms.size() > 1 && !pcm_name.empty() ? card_name + ", " + pcm_name : card_name;
        if (!usbid.empty()) {
          c.usb = true;
          c.stream_file = dir / ("stream" + std::to_string(d));
          // "device" links to the USB interface, and its parent directory is the USB device that
          // holds the serial number.
          std::string serial = trimmed(read_text(paths_.sys / card / "device" / ".." / "serial"));
          // The serial number ties the uid to the unit itself, not to the card number it happens
          // to get. Without one the card's id takes its place.
          c.uid = "usb:" + usbid + ":" + (serial.empty() ? id : serial) + ":" + std::to_string(d);
        } else {
          c.uid = "alsa:" + id + ":" + std::to_string(d);
        }
        out.push_back(std::move(c));
      }
    }
    return out;
  }

  AlsaPaths paths_;
  std::shared_ptr<Held> held_;
};

}  // namespace

std::vector<SupportedRange> parse_usb_stream_ranges(std::string_view text) {
  std::vector<SupportedRange> out;
  std::istringstream in{std::string(text)};
  bool capture = false;
  std::uint16_t channels = 0;  // of the altset being read; 0 before its line
  for (std::string raw; std::getline(in, raw);) {
    const std::string line = trimmed(raw);
    // Lines that are not indented open a new section; those below a heading other than "Capture:"
    // are skipped, so playback formats do not get in.
    if (!raw.empty() && raw[0] != ' ' && raw[0] != '\t') {
      capture = line.starts_with("Capture:");
      channels = 0;
      continue;
    }
    if (!capture) continue;
    // Forgets the previous altset's channels, so rates are not paired with a count that belongs to
    // another altset.
    if (line.starts_with("Altset")) channels = 0;
    if (line.starts_with("Channels:")) {
      if (auto c = number(trimmed(line.substr(9))); c && *c > 0 && *c <= 0xFFFF)
        channels = static_cast<std::uint16_t>(*c);
    } else if (line.starts_with("Rates:") && channels) {
      const std::string rates = trimmed(line.substr(6));
      if (rates.find(" - ") != std::string::npos) {
        // A continuous range: "8000 - 48000 (continuous)" gives 8000 to 48000, as number() stops
        // at the first character that is not a digit.
        auto lo = number(rates);
        auto hi = number(trimmed(rates.substr(rates.find(" - ") + 3)));
        if (lo && hi && *lo <= *hi) out.push_back({*lo, *hi, channels, SampleFormat::F32});
      } else {
        std::istringstream list(rates);
        // A list of single rates: "44100, 48000" gives two ranges, each with equal ends.
        for (std::string r; std::getline(list, r, ',');)
          if (auto v = number(trimmed(r))) out.push_back({*v, *v, channels, SampleFormat::F32});
      }
    }
  }
  return out;
}

std::unique_ptr<AudioInput> make_alsa_audio_input(AlsaPaths paths) {
  return std::make_unique<AlsaAudioInput>(std::move(paths));
}

}  // namespace kestrin::audio
