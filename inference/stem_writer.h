#pragma once
// One stem file: 32-bit float stereo WAV at 44,100 frames per second, written as frames become
// final; the header's sizes are fixed up at the end.

#include <cstdint>
#include <fstream>
#include <string>

namespace stemnet {

// "drums", "bass", "other", "vocals", "guitar", "piano"; "unknown" past them.
const char* stem_name(int index);
// "target_" + index + "_" + name + ".wav"
std::string stem_file_name(int index);

class FloatWavWriter {
 public:
  // Truncates the file and writes the provisional header (data size 0).
  bool open(const std::string& path);
  void write_header(std::uint32_t data_bytes);
  bool write_frames(const float* left, const float* right, std::size_t count);
  // Rewrites the header with the real sizes, flushes and closes.
  bool finalise();
  bool failed() const { return out.fail(); }

  std::ofstream out;
  std::uint64_t frames_written = 0;
};

}  // namespace stemnet
