#pragma once

// WAV files laid out byte by byte for the EP-2350 tests (never through a WAV writer).

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrin::ep2350::testing {

inline std::string le32(std::uint32_t v) {
  return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8 & 0xff),
          static_cast<char>(v >> 16 & 0xff), static_cast<char>(v >> 24 & 0xff)};
}
inline std::string le16(std::uint16_t v) {
  return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8 & 0xff)};
}

inline std::string chunk(std::string_view id, std::string_view body) {
  return std::string(id) + le32(static_cast<std::uint32_t>(body.size())) + std::string(body);
}

struct Fmt {
  std::uint16_t tag = 1;
  std::uint16_t channels = 1;
  std::uint32_t rate = 48000;
  std::uint16_t bits = 16;
  int block_align = -1;  // -1: channels × bytes per sample
};

inline std::string fmt_body(const Fmt& f) {
  const std::uint16_t align = f.block_align >= 0
                                  ? static_cast<std::uint16_t>(f.block_align)
                                  : static_cast<std::uint16_t>(f.channels * (f.bits / 8));
  return le16(f.tag) + le16(f.channels) + le32(f.rate) + le32(f.rate * align) + le16(align) +
         le16(f.bits);
}

// "RIFF", the size of what follows, "WAVE" and the chunks.
inline std::string riff(std::string_view chunks) {
  return "RIFF" + le32(static_cast<std::uint32_t>(chunks.size() + 4)) + "WAVE" +
         std::string(chunks);
}

// A canonical file: fmt then data with `data_bytes` of audio.
inline std::string wav(const Fmt& f = {}, std::uint32_t data_bytes = 8) {
  return riff(chunk("fmt ", fmt_body(f)) + chunk("data", std::string(data_bytes, '\x01')));
}

}  // namespace kestrin::ep2350::testing
