#pragma once
// Audio files made at test time with FFmpeg's own muxers and encoders, so each container and
// codec the input preparation reads is met as a real file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "lib/stem-engine/input.h"

namespace vantorel_stem_engine::testing {

struct EncodeSpec {
  std::string muxer;    // "wav", "flac", "mp3", "ogg", "aiff", "ipod"
  std::string encoder;  // "pcm_s16le", "flac", "libmp3lame", "libvorbis", "pcm_s16be", "aac"
  int rate = 44100;
  int channels = 2;
  std::uint64_t frames = 0;
  // Sample value of a channel at a frame, in -1..1; silence when empty.
  std::function<float(int channel, std::uint64_t frame)> signal;
};

// Writes the file; the error text says which step failed (empty on success).
std::string encode_audio(const std::filesystem::path& path, const EncodeSpec& spec);

// Whether this FFmpeg build can write with the encoder.
bool has_encoder(const std::string& name);

// The 44-byte header of a 16-bit PCM WAV declaring `rate`, `channels` and `data_bytes` of data.
std::string wav_header(std::uint32_t rate, int channels, std::uint32_t data_bytes);

// A pipe holding a WAV that declares ten seconds but carries its first tenth: its reader then
// waits for bytes that never come. `codecs` reads it with FFmpeg, whatever path is asked for.
class StalledWav {
 public:
  StalledWav();
  ~StalledWav();
  StalledWav(const StalledWav&) = delete;
  InputCodecs codecs();
  // Returns once the reader has taken every byte the pipe holds: from then on it can only wait.
  void wait_drained() const;

 private:
  int read_ = -1;
  int write_ = -1;
};

}  // namespace vantorel_stem_engine::testing
