/*
 * Builds a WAV file in memory by appending to one byte vector, then writes it out in one go. Each
 * builder call returns the same object, so calls chain, and their order is the order of the chunks
 * in the file. Nothing is reordered or patched afterwards, which lets a test lay out headers that
 * disagree with the bytes that follow.
 */
#pragma once
// Hand-built WAV bytes for the adapter's input checks.

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace vantorel_stem_inprocess::testing {

struct wav_bytes {
  std::vector<unsigned char> b;
  wav_bytes& raw(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  wav_bytes& u32(std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<unsigned char>(v >> (8 * k)));
    return *this;
  }
  wav_bytes& u16(std::uint16_t v) {
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
    return *this;
  }
  // The RIFF size stays 0 whatever is appended later.
  wav_bytes& riff() { return raw("RIFF").u32(0).raw("WAVE"); }
  wav_bytes& fmt(std::uint16_t tag, std::uint16_t ch, std::uint32_t rate, std::uint16_t bits,
                 std::uint32_t size = 16) {
    raw("fmt ")
        .u32(size)
        .u16(tag)
        .u16(ch)
        .u32(rate)
        .u32(rate * ch * bits / 8)
        .u16(static_cast<std::uint16_t>(ch * bits / 8))
        .u16(bits);
    for (std::uint32_t k = 16; k < size; ++k) b.push_back(0);
    return *this;
  }
  wav_bytes& chunk(const std::string& id, std::uint32_t size) {
    raw(id).u32(size);
    // An odd size gets one pad byte that the size field leaves out: size 3 writes 4 bytes.
    for (std::uint32_t k = 0; k < size + (size & 1); ++k) b.push_back(0x11);
    return *this;
  }
  // A data chunk whose frames hold (left, right) samples given by f(frame).
  template <class F>
  wav_bytes& data(std::uint32_t frames, F f) {
    // Four bytes a frame, two 16-bit samples, whatever fmt() declared.
    raw("data").u32(frames * 4);
    for (std::uint32_t t = 0; t < frames; ++t) {
      const auto [l, r] = f(t);
      u16(static_cast<std::uint16_t>(l));
      u16(static_cast<std::uint16_t>(r));
    }
    return *this;
  }
  void save(const std::string& path) const {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
};

}  // namespace vantorel_stem_inprocess::testing
