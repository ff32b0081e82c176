/*
 * Writes stereo float samples to a WAV file whose length is not known in advance. Opening puts
 * down a 44-byte header with a data size of 0, blocks of frames are appended behind it, and
 * finalising goes back to the start and overwrites the header in place. Until then the file states
 * no data, whatever it already holds.
 */
#include "inference/stem_writer.h"

#include <cstring>
#include <vector>

namespace stemnet {

namespace {

// Shifts the bytes out lowest first, so the file is little-endian on any host.
void put_u32(std::ofstream& f, std::uint32_t v) {
  const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
  f.write(b, 4);
}
void put_u16(std::ofstream& f, std::uint16_t v) {
  const char b[2] = {static_cast<char>(v), static_cast<char>(v >> 8)};
  f.write(b, 2);
}

}  // namespace

const char* stem_name(int index) {
  static const char* names[] = {"drums", "bass", "other", "vocals", "guitar", "piano"};
  return index >= 0 && index < 6 ? names[index] : "unknown";
}

std::string stem_file_name(int index) {
  return "target_" + std::to_string(index) + "_" + stem_name(index) + ".wav";
}

bool FloatWavWriter::open(const std::string& path) {
  out.open(path, std::ios::binary | std::ios::out | std::ios::trunc);
  frames_written = 0;
  write_header(0);
  return !out.fail();
}

void FloatWavWriter::write_header(std::uint32_t data_bytes) {
  out.write("RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the data.
  put_u32(out, data_bytes + 36);
  out.write("WAVE", 4);
  out.write("fmt ", 4);
  put_u32(out, 16);
  // Format 3 is IEEE float; 44,100 frames of 8 bytes give the 352,800 bytes per second below.
  put_u16(out, 3);
  put_u16(out, 2);
  put_u32(out, 44100);
  put_u32(out, 352800);
  put_u16(out, 8);
  put_u16(out, 32);
  out.write("data", 4);
  put_u32(out, data_bytes);
}

bool FloatWavWriter::write_frames(const float* left, const float* right, std::size_t count) {
  // Interleaved little-endian floats, staged so the stream sees one write per block.
  static_assert(sizeof(float) == 4);
  std::vector<char> block;
  const std::size_t per = 8192;
  block.resize(8 * std::min(count, per));
  for (std::size_t i0 = 0; i0 < count; i0 += per) {
    const std::size_t n = std::min(per, count - i0);
    for (std::size_t i = 0; i < n; ++i) {
      std::memcpy(&block[8 * i], &left[i0 + i], 4);
      std::memcpy(&block[8 * i + 4], &right[i0 + i], 4);
    }
    out.write(block.data(), static_cast<std::streamsize>(8 * n));
  }
  frames_written += count;
  return !out.fail();
}

bool FloatWavWriter::finalise() {
  if (out.fail()) return false;
  out.seekp(0);
  // Each frame takes 8 bytes, so the 32-bit size holds up to 536,870,911 frames.
  write_header(static_cast<std::uint32_t>(frames_written * 8));
  out.flush();
  const bool ok = !out.fail();
  out.close();
  return ok;
}

}  // namespace stemnet
