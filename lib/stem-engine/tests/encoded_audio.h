#pragma once
// Audio files made at test time with FFmpeg's own muxers and encoders, so each container and
// codec the input preparation reads is met as a real file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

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

}  // namespace vantorel_stem_engine::testing
