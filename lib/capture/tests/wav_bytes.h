#pragma once

// Builds take files byte by byte from the layout, independently of the writer, for tests that
// compare whole files.

#include <cstdint>
#include <string>
#include <vector>

namespace kestrin::capture::testing {

inline void le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A 24-bit PCM file: header, samples, pad byte, and a cue chunk when there are markers.
inline std::string take_file(std::uint16_t channels, std::uint32_t rate,
                             const std::vector<std::int32_t>& samples,
                             const std::vector<std::uint32_t>& markers,
                             std::int64_t header_data_bytes = -1) {
  const std::uint64_t data = samples.size() * 3;
  const std::uint64_t pad = data % 2;
  const std::uint64_t cue = markers.empty() ? 0 : 12 + 24 * markers.size();
  const std::uint64_t declared = header_data_bytes < 0 ? data : header_data_bytes;
  std::string f = "RIFF";
  le(f, 36 + declared + (declared % 2) + (header_data_bytes < 0 ? cue : 0), 4);
  f += "WAVEfmt ";
  le(f, 16, 4);
  le(f, 1, 2);
  le(f, channels, 2);
  le(f, rate, 4);
  le(f, rate * 3u * channels, 4);
  le(f, 3u * channels, 2);
  le(f, 24, 2);
  f += "data";
  le(f, declared, 4);
  for (std::int32_t s : samples) le(f, static_cast<std::uint32_t>(s), 3);
  if (pad) f.push_back('\0');
  if (!markers.empty()) {
    f += "cue ";
    le(f, 4 + 24 * markers.size(), 4);
    le(f, markers.size(), 4);
    for (std::size_t i = 0; i < markers.size(); ++i) {
      le(f, i + 1, 4);
      le(f, 0, 4);
      f += "data";
      le(f, 0, 4);
      le(f, 0, 4);
      le(f, markers[i], 4);
    }
  }
  return f;
}

}  // namespace kestrin::capture::testing
