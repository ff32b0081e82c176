#pragma once
// Every backend reads one input: `input.wav`, 16-bit PCM, stereo, 44,100 Hz. `prepare_input`
// makes it from whatever the user picked (decoded with FFmpeg's libraries, resampled with
// libsoxr), keeps the selected range and refuses selections over 15 minutes.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/core/fs/fs.h"

namespace vantorel_stem_engine {

class ProgressEmitter;

inline constexpr std::uint32_t kInputRate = 44100;
inline constexpr std::size_t kResampleChunk = 4096;
// Source rates read: below the floor no real audio is made, and resampling such a rate up would
// cost memory and time out of all proportion to the file (1 Hz: 44,100 frames per frame read).
inline constexpr std::uint32_t kMinSourceRate = 4000;
inline constexpr std::uint32_t kMaxSourceRate = 768000;
inline bool supported_rate(std::uint32_t rate) {
  return rate >= kMinSourceRate && rate <= kMaxSourceRate;
}
std::string unsupported_rate(std::uint32_t rate);

// A selection of the source in seconds.
struct TimeRange {
  double start = 0;
  double end = 0;
};

// The 16-bit stereo 44.1 kHz writer of `input.wav`: a 44-byte header patched at `finish`.
class WavWriter {
 public:
  static std::expected<WavWriter, std::string> create(kestrin::fs::Fs& fs,
                                                      const std::filesystem::path& path);
  WavWriter(WavWriter&&) noexcept;
  WavWriter& operator=(WavWriter&&) = delete;
  ~WavWriter();  // without finish: flushes what it can, ignoring errors

  std::expected<void, std::string> write_header(std::uint32_t data_size);
  // Writes min(left, right) frames; floats are clamped to -1..1 and scaled by 32,767.
  std::expected<void, std::string> write_frames(std::span<const float> left,
                                                std::span<const float> right);
  std::expected<void, std::string> finish();
  std::uint64_t frames_written() const { return frames_; }

 private:
  WavWriter(kestrin::fs::Fs& fs, int fd) : fs_(&fs), fd_(fd) {}
  std::expected<void, std::string> flush();

  kestrin::fs::Fs* fs_;
  int fd_ = -1;
  std::vector<char> buf_;
  std::uint64_t frames_ = 0;
};

std::int16_t to_pcm16(float x);

// One block of resampler output, split in two channels.
struct StereoBlock {
  std::vector<float> left;
  std::vector<float> right;
};

// Drops the first `skip` frames of the block (lowering `skip`), then writes the rest, at most up
// to `limit` frames in the whole file when a limit is given.
std::expected<void, std::string> write_resampled_frames(WavWriter& writer, const StereoBlock& block,
                                                        std::uint64_t& skip,
                                                        std::optional<std::uint64_t> limit);

// What the source's track declares.
struct SourceTrack {
  std::uint32_t rate = 0;
  std::optional<std::uint64_t> declared_frames;
};

// Decoded audio, one block at a time: interleaved floats in -1..1.
struct DecodedBlock {
  std::vector<float> samples;
  unsigned channels = 0;
  std::size_t frames = 0;
};

class AudioSource {
 public:
  virtual ~AudioSource() = default;
  virtual SourceTrack track() const = 0;
  // The next block (true), the end of the audio (false), or an error text. Streams joined one
  // after the other are read on as one, at the same rate.
  virtual std::expected<bool, std::string> next(DecodedBlock& block) = 0;
};

// Rate → 44,100 Hz on two channels, fed in chunks of at most 4,096 frames.
class Resampler {
 public:
  virtual ~Resampler() = default;
  // Output frames the resampler delays its output by; they are dropped.
  virtual std::uint64_t output_delay() const = 0;
  // `left` and `right` of equal length; empty input flushes (silence in, the delay out).
  virtual std::expected<void, std::string> process(std::span<const float> left,
                                                   std::span<const float> right,
                                                   StereoBlock& out) = 0;
};

// The decoding and resampling libraries prepare_input works with; tests give fakes.
struct InputCodecs {
  // The cancel flag also ends a read that waits for bytes.
  std::function<std::expected<std::unique_ptr<AudioSource>, std::string>(
      const std::filesystem::path&, const std::atomic<bool>& cancel)>
      open;
  std::function<std::expected<std::unique_ptr<Resampler>, std::string>(std::uint32_t rate)>
      resampler;
};

// FFmpeg's decoders and libsoxr.
InputCodecs system_codecs();

// FFmpeg's reading of a descriptor already open (taken over and closed), which need not be a
// regular file: how tests meet a source that stops delivering.
std::expected<std::unique_ptr<AudioSource>, std::string> open_audio_descriptor(
    int fd, const std::string& extension, const std::atomic<bool>& cancel);

// Makes `output` from `source` and returns the frames written. `progress`, when given, gets the
// "preparing" stage from 0 to 5.
std::expected<std::uint64_t, std::string> prepare_input(
    const std::filesystem::path& source, const std::filesystem::path& output,
    std::optional<TimeRange> range, ProgressEmitter* progress, const std::atomic<bool>& cancel,
    const InputCodecs& codecs = system_codecs(), kestrin::fs::Fs& fs = *kestrin::fs::posix_fs());

// The duration the container declares, in seconds, without decoding; none when the file cannot
// be read or declares none.
std::optional<double> declared_duration(const std::filesystem::path& source);

}  // namespace vantorel_stem_engine
