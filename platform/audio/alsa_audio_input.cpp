#include "platform/audio/alsa_audio_input.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/core/thread_name.h"

namespace kestrin::audio {

namespace fsys = std::filesystem;

namespace {

constexpr std::uint32_t kMinRate = 8000;
constexpr std::uint32_t kMaxRate = 192000;
constexpr const char* kDefault = "default";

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

std::optional<std::uint32_t> number(std::string_view s) {
  s = s.substr(0, s.find_first_not_of("0123456789"));
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p == s.data()) return std::nullopt;
  return v;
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

std::string open_error_text(int err) {
  if (err == -ENOENT || err == -ENODEV || err == -ENXIO) return std::string(kDeviceNotAvailable);
  if (err == -EINVAL) return std::string(kInvalidArgument);
  return backend_error(snd_strerror(err));
}

// Channel and rate limits of a PCM opened without blocking; closed again at once.
std::vector<SupportedRange> probe(const std::string& name, std::uint16_t channel_cap) {
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0) return {};
  std::vector<SupportedRange> out;
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_malloc(&hw);
  unsigned cmax = 0, rmin = 0, rmax = 0;
  int dir = 0;
  if (hw && snd_pcm_hw_params_any(pcm, hw) >= 0 &&
      snd_pcm_hw_params_get_channels_max(hw, &cmax) >= 0 &&
      snd_pcm_hw_params_get_rate_min(hw, &rmin, &dir) >= 0 &&
      snd_pcm_hw_params_get_rate_max(hw, &rmax, &dir) >= 0 && cmax > 0) {
    const auto ch = static_cast<std::uint16_t>(std::min<unsigned>(cmax, channel_cap));
    out.push_back({std::max(rmin, kMinRate), std::min(rmax, kMaxRate), ch, SampleFormat::F32});
  }
  if (hw) snd_pcm_hw_params_free(hw);
  snd_pcm_close(pcm);
  return out;
}

struct CardDevice {
  std::string handle;  // plughw:CARD=<id>,DEV=<n>
  std::string name;
  std::string uid;
  fsys::path stream_file;  // USB only
  bool usb = false;
};

class AlsaStream final : public InputStream {
 public:
  AlsaStream(snd_pcm_t* pcm, StreamConfig config, InputCallbacks callbacks,
             snd_pcm_uframes_t period)
      : pcm_(pcm), config_(config), callbacks_(std::move(callbacks)), period_(period) {
    buffer_.resize(period_ * config_.channels * sample_bytes(config_.format));
  }
  ~AlsaStream() override {
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
    snd_pcm_close(pcm_);
  }

  std::expected<void, std::string> start() override {
    if (int err = snd_pcm_prepare(pcm_); err < 0)
      return std::unexpected(backend_error(snd_strerror(err)));
    if (int err = snd_pcm_start(pcm_); err < 0)
      return std::unexpected(backend_error(snd_strerror(err)));
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    return {};
  }

 private:
  void run(std::stop_token stop) {
    set_thread_name("kestrin-audio-in");
    const std::size_t n = config_.channels;
    while (!stop.stop_requested()) {
      const int ready = snd_pcm_wait(pcm_, 100);
      if (stop.stop_requested()) return;
      if (ready == 0) continue;
      snd_pcm_sframes_t got = ready < 0 ? ready : snd_pcm_readi(pcm_, buffer_.data(), period_);
      if (got == -EAGAIN) continue;
      if (got == -EPIPE || got == -ESTRPIPE) {
        // An overrun: the samples are gone, the stream goes on.
        if (snd_pcm_recover(pcm_, static_cast<int>(got), 1) >= 0 && snd_pcm_start(pcm_) >= 0)
          continue;
      }
      if (got < 0) {
        fail(static_cast<int>(got));
        return;
      }
      deliver(static_cast<std::size_t>(got) * n);
    }
  }

  void deliver(std::size_t samples) {
    const void* d = buffer_.data();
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
  std::vector<std::uint8_t> buffer_;
  std::jthread thread_;
};

class AlsaAudioInput final : public AudioInput {
 public:
  AlsaAudioInput(fsys::path proc, fsys::path sys) : proc_(std::move(proc)), sys_(std::move(sys)) {}

  std::expected<std::vector<InputDevice>, std::string> devices() override {
    std::vector<InputDevice> out;
    if (auto d = default_device()) out.push_back(*d);
    for (const auto& c : cards()) out.push_back({c.handle, c.name, c.uid});
    return out;
  }

  std::optional<InputDevice> default_device() override {
    // A machine without any sound card has no default either; opening it would only log.
    if (!has_cards()) return std::nullopt;
    if (probe(kDefault, 2).empty()) return std::nullopt;
    return InputDevice{kDefault, std::string("Default"), std::string("alsa:default")};
  }

  std::vector<SupportedRange> ranges(const InputDevice& device) override {
    if (device.handle == kDefault) return probe(kDefault, 2);
    for (const auto& c : cards()) {
      if (c.handle != device.handle) continue;
      if (c.usb) return parse_usb_stream_ranges(read_text(c.stream_file));
      return probe(c.handle, 64);
    }
    return {};
  }

  std::expected<std::unique_ptr<InputStream>, std::string> build_stream(
      const InputDevice& device, const StreamConfig& config, InputCallbacks callbacks) override {
    if (config.channels == 0) return std::unexpected(std::string(kInvalidArgument));
    snd_pcm_t* pcm = nullptr;
    if (int err =
            snd_pcm_open(&pcm, device.handle.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
        err < 0)
      return std::unexpected(open_error_text(err));
    // About 50 ms of latency in periods of about 10 ms.
    if (snd_pcm_set_params(pcm, alsa_format(config.format), SND_PCM_ACCESS_RW_INTERLEAVED,
                           config.channels, config.rate, 1, 50000) < 0) {
      snd_pcm_close(pcm);
      return std::unexpected(std::string(kConfigNotSupported));
    }
    snd_pcm_uframes_t buffer = 0, period = 0;
    if (snd_pcm_get_params(pcm, &buffer, &period) < 0 || period == 0) period = 512;
    return std::make_unique<AlsaStream>(pcm, config, std::move(callbacks), period);
  }

 private:
  bool has_cards() const {
    std::error_code ec;
    for (const auto& e : fsys::directory_iterator(proc_, ec))
      if (e.path().filename().string().starts_with("card")) return true;
    return false;
  }

  std::vector<CardDevice> cards() const {
    std::vector<CardDevice> out;
    std::error_code ec;
    std::vector<fsys::path> dirs;
    for (const auto& e : fsys::directory_iterator(proc_, ec)) {
      const auto n = e.path().filename().string();
      if (n.starts_with("card") && number(n.substr(4)) && !fsys::is_symlink(e.path()))
        dirs.push_back(e.path());
    }
    std::ranges::sort(dirs, [](const fsys::path& a, const fsys::path& b) {
      return *number(a.filename().string().substr(4)) < *number(b.filename().string().substr(4));
    });
    for (const auto& dir : dirs) {
      const std::string card = dir.filename().string();
      const std::string id = trimmed(read_text(dir / "id"));
      if (id.empty()) continue;
      const std::string usbid = trimmed(read_text(dir / "usbid"));
      std::vector<int> pcms;
      for (const auto& e : fsys::directory_iterator(dir, ec)) {
        const auto n = e.path().filename().string();
        if (n.starts_with("pcm") && n.ends_with("c"))
          if (auto d = number(n.substr(3))) pcms.push_back(static_cast<int>(*d));
      }
      std::ranges::sort(pcms);
      for (int d : pcms) {
        const fsys::path pcm = dir / ("pcm" + std::to_string(d) + "c");
        // Held by a sound server or another program: opening it would fail or steal it.
        if (!trimmed(read_text(pcm / "sub0" / "status")).starts_with("closed")) continue;
        CardDevice c;
        c.handle = "plughw:CARD=" + id + ",DEV=" + std::to_string(d);
        std::string pcm_name;
        std::istringstream info(read_text(pcm / "info"));
        for (std::string line; std::getline(info, line);)
          if (line.starts_with("name: ")) pcm_name = trimmed(line.substr(6));
        std::string card_name = card_long_name(id);
        c.name = pcms.size() > 1 && !pcm_name.empty() ? card_name + ", " + pcm_name : card_name;
        if (!usbid.empty()) {
          c.usb = true;
          c.stream_file = dir / ("stream" + std::to_string(d));
          std::string serial = trimmed(read_text(sys_ / card / "device" / ".." / "serial"));
          c.uid = "usb:" + usbid + ":" + (serial.empty() ? id : serial) + ":" + std::to_string(d);
        } else {
          c.uid = "alsa:" + id + ":" + std::to_string(d);
        }
        out.push_back(std::move(c));
      }
    }
    return out;
  }

  static std::string card_long_name(const std::string& id) {
    snd_ctl_t* ctl = nullptr;
    std::string name = id;
    if (snd_ctl_open(&ctl, ("hw:CARD=" + id).c_str(), SND_CTL_NONBLOCK) < 0) return name;
    snd_ctl_card_info_t* info = nullptr;
    if (snd_ctl_card_info_malloc(&info) >= 0) {
      if (snd_ctl_card_info(ctl, info) >= 0) {
        const char* n = snd_ctl_card_info_get_name(info);
        if (n && *n) name = n;
      }
      snd_ctl_card_info_free(info);
    }
    snd_ctl_close(ctl);
    return name;
  }

  fsys::path proc_;
  fsys::path sys_;
};

}  // namespace

std::vector<SupportedRange> parse_usb_stream_ranges(std::string_view text) {
  std::vector<SupportedRange> out;
  std::istringstream in{std::string(text)};
  bool capture = false;
  std::uint16_t channels = 0;  // of the altset being read; 0 before its line
  for (std::string raw; std::getline(in, raw);) {
    const std::string line = trimmed(raw);
    if (!raw.empty() && raw[0] != ' ' && raw[0] != '\t') {
      capture = line.starts_with("Capture:");
      channels = 0;
      continue;
    }
    if (!capture) continue;
    if (line.starts_with("Altset")) channels = 0;
    if (line.starts_with("Channels:")) {
      if (auto c = number(trimmed(line.substr(9))); c && *c > 0 && *c <= 0xFFFF)
        channels = static_cast<std::uint16_t>(*c);
    } else if (line.starts_with("Rates:") && channels) {
      const std::string rates = trimmed(line.substr(6));
      if (rates.find(" - ") != std::string::npos) {
        auto lo = number(rates);
        auto hi = number(trimmed(rates.substr(rates.find(" - ") + 3)));
        if (lo && hi && *lo <= *hi) out.push_back({*lo, *hi, channels, SampleFormat::F32});
      } else {
        std::istringstream list(rates);
        for (std::string r; std::getline(list, r, ',');)
          if (auto v = number(trimmed(r))) out.push_back({*v, *v, channels, SampleFormat::F32});
      }
    }
  }
  return out;
}

std::unique_ptr<AudioInput> make_alsa_audio_input(fsys::path proc, fsys::path sys) {
  return std::make_unique<AlsaAudioInput>(std::move(proc), std::move(sys));
}

}  // namespace kestrin::audio
