// The input's decoding with FFmpeg's libraries and its resampling with libsoxr.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include <fmt/format.h>
#include <soxr.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

#include "lib/stem-engine/input.h"
#include "lib/stem-engine/log_target.h"
#include "platform/core/log.h"
#include "platform/core/utf8.h"

namespace vantorel_stem_engine {

namespace {

constexpr int kIoBuffer = 64 * 1024;
// The demuxers of the containers the page offers (WAV, MP3, FLAC, AIFF, Ogg, M4A). Anything else
// the probe recognises (playlists, streaming manifests, concat lists) is refused: those open
// further addresses on the file's say.
constexpr char kDemuxers[] = "wav,mp3,flac,aiff,ogg,mov";
// A local file probes in milliseconds; one that has not by then is not read on.
constexpr auto kProbeDeadline = std::chrono::seconds(10);
constexpr int kPollMs = 50;

std::string av_text(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

// What a read waiting for bytes checks: the job's cancel flag and, while probing, a deadline.
struct Interrupt {
  const std::atomic<bool>* cancel = nullptr;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  bool timed_out = false;

  bool fired() {
    if (cancel && cancel->load()) return true;
    if (deadline && std::chrono::steady_clock::now() >= *deadline) timed_out = true;
    return timed_out;
  }
};

int interrupted(void* opaque) {
  return static_cast<Interrupt*>(opaque)->fired() ? 1 : 0;
}

// Nested opens (a playlist's segments, a reference to another file) are never followed.
int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

// The file, its buffered stream and the probed container, released together.
struct Container {
  int fd = -1;
  Interrupt interrupt;
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;

  Container() = default;
  Container(const Container&) = delete;
  ~Container() {
    if (format) avformat_close_input(&format);
    if (io) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
    if (fd >= 0) ::close(fd);
  }
};

// Reads without blocking: a descriptor with nothing to give is polled, and the wait ends at the
// cancel flag or the probe's deadline.
int read_fd(void* opaque, std::uint8_t* buf, int size) {
  auto& c = *static_cast<Container*>(opaque);
  for (;;) {
    if (c.interrupt.fired()) return AVERROR_EXIT;
    const ssize_t got = ::read(c.fd, buf, static_cast<std::size_t>(size));
    if (got > 0) return static_cast<int>(got);
    if (got == 0) return AVERROR_EOF;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return AVERROR(errno);
    pollfd p{c.fd, POLLIN, 0};
    (void)::poll(&p, 1, kPollMs);
  }
}

std::int64_t seek_fd(void* opaque, std::int64_t offset, int whence) {
  const int fd = static_cast<Container*>(opaque)->fd;
  if (whence & AVSEEK_SIZE) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return AVERROR(errno);
    return S_ISREG(st.st_mode) ? st.st_size : AVERROR(ESPIPE);
  }
  const off_t at = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : at;
}

// Opens and probes; the error is the text after "Unsupported or unreadable audio file: " or the
// open failure's whole message.
enum class OpenFailure { kOpen, kProbe };
using Opened = std::expected<std::unique_ptr<Container>, std::pair<OpenFailure, std::string>>;

Opened probe_container(std::unique_ptr<Container> c, const std::string& ext,
                       const std::atomic<bool>* cancel) {
  c->interrupt.cancel = cancel;
  c->interrupt.deadline = std::chrono::steady_clock::now() + kProbeDeadline;
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBuffer));
  c->io = avio_alloc_context(buffer, kIoBuffer, 0, c.get(), &read_fd, nullptr, &seek_fd);
  if (!c->io) {
    av_free(buffer);
    return std::unexpected(std::pair(OpenFailure::kProbe, av_text(AVERROR(ENOMEM))));
  }
  c->format = avformat_alloc_context();
  c->format->pb = c->io;
  c->format->flags |= AVFMT_FLAG_CUSTOM_IO;
  c->format->interrupt_callback = AVIOInterruptCB{&interrupted, &c->interrupt};
  c->format->io_open = &refuse_nested_open;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "format_whitelist", kDemuxers, 0);
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  // Only the extension reaches the probe, as a hint; the path itself is never opened by FFmpeg.
  std::string hint = "input";
  if (!ext.empty() && kestrin::valid_utf8(ext)) hint += ext;
  const int err = avformat_open_input(&c->format, hint.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (err < 0) {
    c->format = nullptr;  // freed by avformat_open_input
    return std::unexpected(
        std::pair(OpenFailure::kProbe,
                  c->interrupt.timed_out ? std::string("reading it took too long") : av_text(err)));
  }
  return c;
}

Opened open_container(const std::filesystem::path& path, const std::atomic<bool>* cancel) {
  auto c = std::make_unique<Container>();
  // Non-blocking, so a FIFO named by the page cannot hold a worker at the open; only regular
  // files are read (a device such as /dev/zero would never end).
  c->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (c->fd < 0) {
    return std::unexpected(
        std::pair(OpenFailure::kOpen, kestrin::fs::IoError::from_errno(errno).text()));
  }
  struct stat st {};
  if (::fstat(c->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::unexpected(std::pair(OpenFailure::kProbe, std::string("not a regular file")));
  }
  return probe_container(std::move(c), path.extension().string(), cancel);
}

std::optional<std::uint64_t> declared_frames(const AVStream& st, int rate) {
  if (st.duration == AV_NOPTS_VALUE || st.duration <= 0 || rate <= 0) return std::nullopt;
  if (st.time_base.num <= 0 || st.time_base.den <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(av_rescale_q(st.duration, st.time_base, AVRational{1, rate}));
}

float sample_at(const AVFrame& f, int channel, std::size_t i, int channels) {
  const auto fmt = static_cast<AVSampleFormat>(f.format);
  const bool planar = av_sample_fmt_is_planar(fmt);
  const std::size_t at = planar ? i : i * static_cast<std::size_t>(channels) + channel;
  const std::uint8_t* data = f.extended_data[planar ? channel : 0];
  switch (av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_U8:
      return (static_cast<float>(data[at]) - 128.0f) / 128.0f;
    case AV_SAMPLE_FMT_S16:
      return static_cast<float>(reinterpret_cast<const std::int16_t*>(data)[at]) / 32768.0f;
    case AV_SAMPLE_FMT_S32:
      return static_cast<float>(reinterpret_cast<const std::int32_t*>(data)[at] / 2147483648.0);
    case AV_SAMPLE_FMT_S64:
      return static_cast<float>(
          static_cast<double>(reinterpret_cast<const std::int64_t*>(data)[at]) /
          9223372036854775808.0);
    case AV_SAMPLE_FMT_FLT:
      return reinterpret_cast<const float*>(data)[at];
    case AV_SAMPLE_FMT_DBL:
      return static_cast<float>(reinterpret_cast<const double*>(data)[at]);
    default:
      return 0.0f;
  }
}

class FfmpegSource final : public AudioSource {
 public:
  static std::expected<std::unique_ptr<AudioSource>, std::string> open(
      const std::filesystem::path& path, const std::atomic<bool>& cancel) {
    return from(open_container(path, &cancel), path.string(), cancel);
  }

  static std::expected<std::unique_ptr<AudioSource>, std::string> from(
      Opened container, const std::string& name, const std::atomic<bool>& cancel) {
    if (!container) {
      if (cancel.load()) return std::unexpected("cancelled");
      auto& [kind, text] = container.error();
      if (kind == OpenFailure::kOpen) {
        return std::unexpected(fmt::format("Failed to open '{}': {}", name, text));
      }
      return std::unexpected(fmt::format("Unsupported or unreadable audio file: {}", text));
    }
    std::unique_ptr<FfmpegSource> s(new FfmpegSource(std::move(*container)));
    AVFormatContext* f = s->c_->format;
    int index = av_find_default_stream_index(f);
    if (index < 0 || f->nb_streams == 0 ||
        f->streams[index]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
      // Some containers only fill in their tracks once packets are read.
      avformat_find_stream_info(f, nullptr);
      index = av_find_best_stream(f, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    }
    if (index < 0) return std::unexpected("No audio track found in file");
    if (f->streams[index]->codecpar->sample_rate <= 0) avformat_find_stream_info(f, nullptr);
    const int rate = f->streams[index]->codecpar->sample_rate;
    if (rate <= 0) return std::unexpected("Audio file does not declare a sample rate");
    s->rate_ = static_cast<std::uint32_t>(rate);
    if (s->c_->interrupt.fired()) {
      if (cancel.load()) return std::unexpected("cancelled");
      return std::unexpected("Unsupported or unreadable audio file: reading it took too long");
    }
    // Decoding a long song may take a while; from here only the cancel flag stops a wait.
    s->c_->interrupt.deadline.reset();
    if (auto ok = s->start_stream(index); !ok) return std::unexpected(ok.error());
    return std::unique_ptr<AudioSource>(std::move(s));
  }

  ~FfmpegSource() override {
    avcodec_free_context(&decoder_);
    av_packet_free(&packet_);
    av_frame_free(&frame_);
  }

  SourceTrack track() const override { return {rate_, stream_declared_}; }

  std::expected<bool, std::string> next(DecodedBlock& block) override {
    for (;;) {
      const int got = avcodec_receive_frame(decoder_, frame_);
      if (got == 0) {
        // The demuxer may carry on across a join without a word; the decoded rate tells.
        if (const int rate = frame_->sample_rate; rate > 0 && rate != static_cast<int>(rate_)) {
          av_frame_unref(frame_);
          return std::unexpected(rate_change(rate));
        }
        convert(block);
        av_frame_unref(frame_);
        return true;
      }
      if (got == AVERROR_EOF) return false;
      if (got != AVERROR(EAGAIN)) {
        if (got == AVERROR_INVALIDDATA) {
          kestrin::log::warn(kLogTarget, "Skipping corrupt audio packet: {}", av_text(got));
          continue;
        }
        return std::unexpected(fmt::format("Failed to decode audio: {}", av_text(got)));
      }
      if (at_end_) return false;
      const int read = av_read_frame(c_->format, packet_);
      // An interrupted read looks like the end of the file to the demuxer.
      if (read < 0 && c_->interrupt.fired()) return std::unexpected("cancelled");
      if (read == AVERROR_EOF || (read < 0 && avio_feof(c_->io))) {
        at_end_ = true;
        avcodec_send_packet(decoder_, nullptr);  // drains what the decoder holds
        continue;
      }
      if (read < 0)
        return std::unexpected(fmt::format("Failed to read audio packet: {}", av_text(read)));
      // A new stream begins: our track replaced in place (new set-up data), or an audio track
      // that was not there before. Other tracks' changes are none of ours.
      const int at = packet_->stream_index;
      const bool new_stream =
          at == stream_
              ? av_packet_get_side_data(packet_, AV_PKT_DATA_NEW_EXTRADATA, nullptr) != nullptr
              : at >= 0 && static_cast<unsigned>(at) >= known_streams_ &&
                    static_cast<unsigned>(at) < c_->format->nb_streams &&
                    c_->format->streams[at]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
      if (new_stream) {
        const int index = packet_->stream_index;
        if (auto ok = reset(index); !ok) {
          av_packet_unref(packet_);
          return std::unexpected(ok.error());
        }
      }
      if (packet_->stream_index != stream_) {
        av_packet_unref(packet_);
        continue;
      }
      const int sent = avcodec_send_packet(decoder_, packet_);
      av_packet_unref(packet_);
      if (sent == AVERROR_INVALIDDATA) {
        kestrin::log::warn(kLogTarget, "Skipping corrupt audio packet: {}", av_text(sent));
        continue;
      }
      if (sent < 0 && sent != AVERROR(EAGAIN)) {
        return std::unexpected(fmt::format("Failed to decode audio: {}", av_text(sent)));
      }
    }
  }

 private:
  explicit FfmpegSource(std::unique_ptr<Container> c)
      : c_(std::move(c)), packet_(av_packet_alloc()), frame_(av_frame_alloc()) {}

  std::expected<void, std::string> start_stream(int index) {
    AVStream* st = c_->format->streams[index];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) {
      return std::unexpected(
          fmt::format("Failed to create audio decoder: {}", av_text(AVERROR_DECODER_NOT_FOUND)));
    }
    AVCodecContext* d = avcodec_alloc_context3(codec);
    int err = d ? avcodec_parameters_to_context(d, st->codecpar) : AVERROR(ENOMEM);
    // FFmpeg's Ogg reader times Vorbis's first packet as if it gave audio, so the decoder's own
    // end trim cuts one half-block too many: the skips are applied here, and the end is the
    // stream's last granule position.
    const bool manual_skip = codec->id == AV_CODEC_ID_VORBIS;
    if (d && manual_skip) d->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
    if (err >= 0) err = avcodec_open2(d, codec, nullptr);
    if (err < 0) {
      avcodec_free_context(&d);
      return std::unexpected(fmt::format("Failed to create audio decoder: {}", av_text(err)));
    }
    avcodec_free_context(&decoder_);
    decoder_ = d;
    manual_skip_ = manual_skip;
    // MP4 counts its track length from the sample table, Ogg from granule positions: both exact.
    exact_length_ = manual_skip || std::string_view(c_->format->iformat->name).starts_with("mov,");
    stream_ = index;
    known_streams_ = c_->format->nb_streams;
    stream_declared_ = declared_frames(*st, static_cast<int>(rate_));
    stream_began_ = decoded_;
    return {};
  }

  // A new stream begins inside the file (a chained file): go on with it when the one before was
  // read whole and the rate stays.
  std::expected<void, std::string> reset(int index) {
    if (stream_declared_ && decoded_ - stream_began_ < *stream_declared_) {
      return std::unexpected(
          "Part of this audio file could not be read (it is made of several joined streams). "
          "Export it as a single WAV and try again");
    }
    AVFormatContext* f = c_->format;
    if (index == stream_ && f->streams[index]->codecpar->sample_rate <= 0) {
      // The demuxer replaced the track in place and has not read its new declarations yet: the
      // decoder takes the new set-up from the packet, and the rate check runs on what it decodes.
      stream_declared_.reset();
      stream_began_ = decoded_;
      return {};
    }
    if (index < 0 || static_cast<unsigned>(index) >= f->nb_streams) {
      index = av_find_default_stream_index(f);
    }
    if (index < 0 || static_cast<unsigned>(index) >= f->nb_streams) {
      return std::unexpected("The audio stream ended in an unreadable section");
    }
    const int rate = f->streams[index]->codecpar->sample_rate;
    if (rate != static_cast<int>(rate_)) return std::unexpected(rate_change(rate));
    return start_stream(index);
  }

  std::string rate_change(int rate) const {
    const std::string second = rate > 0 ? fmt::format("{} Hz", rate) : "an unknown rate";
    return fmt::format(
        "The audio changes sample rate part-way through ({} Hz to {}), which is not supported",
        rate_, second);
  }

  void convert(DecodedBlock& block) {
    const int channels = frame_->ch_layout.nb_channels;
    std::size_t n = static_cast<std::size_t>(std::max(frame_->nb_samples, 0));
    std::size_t first = 0;
    if (const AVFrameSideData* skip =
            manual_skip_ ? av_frame_get_side_data(frame_, AV_FRAME_DATA_SKIP_SAMPLES) : nullptr;
        skip && skip->size >= 4) {
      const std::uint8_t* b = skip->data;
      first = std::min<std::size_t>(n, b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t(b[3]) << 24);
      n -= first;
    }
    if (exact_length_ && stream_declared_) {
      // An encoder pads its last frame whole; the track's length says where audio ends.
      const std::uint64_t had = decoded_ - stream_began_;
      n = had >= *stream_declared_
              ? 0
              : static_cast<std::size_t>(std::min<std::uint64_t>(n, *stream_declared_ - had));
    }
    decoded_ += n;
    block.frames = channels > 0 ? n : 0;
    block.channels = channels > 0 ? 2 : 0;
    block.samples.resize(block.frames * 2);
    for (std::size_t i = 0; i < block.frames; ++i) {
      block.samples[2 * i] = sample_at(*frame_, 0, first + i, channels);
      block.samples[2 * i + 1] = sample_at(*frame_, channels >= 2 ? 1 : 0, first + i, channels);
    }
  }

  std::unique_ptr<Container> c_;
  AVCodecContext* decoder_ = nullptr;
  AVPacket* packet_;
  AVFrame* frame_;
  int stream_ = -1;
  unsigned known_streams_ = 0;
  std::uint32_t rate_ = 0;
  std::optional<std::uint64_t> stream_declared_;
  std::uint64_t decoded_ = 0;
  std::uint64_t stream_began_ = 0;
  bool at_end_ = false;
  bool exact_length_ = false;  // decoding stops at the track's declared length
  bool manual_skip_ = false;   // the decoder leaves its skips to us
};

class SoxrResampler final : public Resampler {
 public:
  static std::expected<std::unique_ptr<Resampler>, std::string> make(std::uint32_t rate) {
    // The output buffer grows as the rate falls: the floor bounds it.
    if (!supported_rate(rate)) return std::unexpected(unsupported_rate(rate));
    soxr_error_t err = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_t s = soxr_create(rate, kInputRate, 2, &err, &io, &quality, nullptr);
    if (err || !s) return std::unexpected(err ? std::string(err) : std::string("out of memory"));
    return std::unique_ptr<Resampler>(new SoxrResampler(s, rate));
  }
  ~SoxrResampler() override { soxr_delete(s_); }

  // soxr aligns its output with its input itself: nothing is to be dropped.
  std::uint64_t output_delay() const override { return 0; }

  std::expected<void, std::string> process(std::span<const float> left,
                                           std::span<const float> right,
                                           StereoBlock& out) override {
    const std::size_t n = std::min(left.size(), right.size());
    interleaved_.resize(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
      interleaved_[2 * i] = left[i];
      interleaved_[2 * i + 1] = right[i];
    }
    const std::size_t room =
        static_cast<std::size_t>(
            std::ceil(double(std::max<std::size_t>(n, kResampleChunk)) * kInputRate / rate_)) +
        64;
    produced_.resize(room * 2);
    std::size_t done = 0;
    soxr_error_t err =
        n > 0 ? soxr_process(s_, interleaved_.data(), n, nullptr, produced_.data(), room, &done)
              : soxr_process(s_, nullptr, 0, nullptr, produced_.data(), room, &done);
    if (err) return std::unexpected(std::string(err));
    out.left.resize(done);
    out.right.resize(done);
    for (std::size_t i = 0; i < done; ++i) {
      out.left[i] = produced_[2 * i];
      out.right[i] = produced_[2 * i + 1];
    }
    return {};
  }

 private:
  SoxrResampler(soxr_t s, std::uint32_t rate) : s_(s), rate_(rate) {}
  soxr_t s_;
  std::uint32_t rate_;
  std::vector<float> interleaved_;
  std::vector<float> produced_;
};

}  // namespace

InputCodecs system_codecs() {
  // FFmpeg writes its own notes to standard error; our errors carry what the user needs.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  return {&FfmpegSource::open, &SoxrResampler::make};
}

std::expected<std::unique_ptr<AudioSource>, std::string> open_audio_descriptor(
    int fd, const std::string& extension, const std::atomic<bool>& cancel) {
  (void)system_codecs();
  auto c = std::make_unique<Container>();
  c->fd = fd;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return FfmpegSource::from(probe_container(std::move(c), extension, &cancel),
                            fmt::format("descriptor {}", fd), cancel);
}

std::optional<double> declared_duration(const std::filesystem::path& source) {
  (void)system_codecs();
  auto c = open_container(source, nullptr);
  if (!c) return std::nullopt;
  AVFormatContext* f = (*c)->format;
  const int index = av_find_default_stream_index(f);
  if (index < 0 || static_cast<unsigned>(index) >= f->nb_streams) return std::nullopt;
  const AVStream* st = f->streams[index];
  if (st->duration == AV_NOPTS_VALUE || st->duration < 0) return std::nullopt;
  double seconds = 0;
  if (st->time_base.num > 0 && st->time_base.den > 0) {
    seconds = static_cast<double>(st->duration) * st->time_base.num / st->time_base.den;
  } else if (st->codecpar->sample_rate > 0) {
    seconds = static_cast<double>(st->duration) / st->codecpar->sample_rate;
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(seconds) || seconds <= 0) return std::nullopt;
  return seconds;
}

}  // namespace vantorel_stem_engine
