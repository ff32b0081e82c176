#pragma once

// The take file layout (24-bit PCM WAV, an optional 'cue ' chunk after the data) and the repair
// of takes that a stop cut short, so that a header agrees with the audio on disk.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/capture/error.h"
#include "platform/core/fs/fs.h"

namespace kestrin::capture::wav {

inline constexpr std::size_t kHeaderBytes = 44;
inline constexpr std::size_t kMaxCuePoints = 256;
inline constexpr std::size_t kCuePointBytes = 24;
// The largest cue chunk a part can carry: 12 + 24 × 256.
inline constexpr std::size_t kMaxCueBytes = 12 + kCuePointBytes * kMaxCuePoints;

// The 44 header bytes for a 24-bit PCM file. Sizes are summed in 32 bits; the RIFF size counts
// the pad byte that odd data bytes call for.
std::array<std::uint8_t, kHeaderBytes> header(std::uint16_t channels, std::uint32_t rate,
                                              std::uint32_t data_bytes,
                                              std::uint32_t trailing_bytes);

// The 'cue ' chunk for the given frame offsets (1-based identifiers, in the order given).
std::vector<std::uint8_t> cue_chunk(const std::vector<std::uint32_t>& offsets);

// Reads exactly `size` bytes at `offset`; a file that ends first is an error.
fs::IoResult<std::vector<std::uint8_t>> read_exact_at(fs::Fs& fs, int fd, std::uint64_t offset,
                                                      std::size_t size);

struct WavInfo {
  // The first 16 bytes of the last usable "fmt " chunk.
  std::uint16_t format_tag = 0;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t byte_rate = 0;
  std::uint16_t block_align = 0;
  std::uint16_t bits_per_sample = 0;
  std::uint64_t data_start = 0;  // the last "data" chunk's contents
  std::uint32_t data_size = 0;   // as declared, even when the file is shorter
  std::vector<std::uint32_t> cue_offsets;
  std::vector<std::string> chunks;  // identifiers of the chunks visited, in order
  std::uint64_t file_size = 0;
  std::uint32_t riff_size = 0;
  std::uint64_t frames = 0;
};

// Walks the chunks of the file open as `fd`; `NotRepairable` when it is no usable WAV file.
CaptureResult<WavInfo> inspect(fs::Fs& fs, int fd);

struct RepairReport {
  bool repaired = false;              // the file was changed
  std::uint64_t frames = 0;           // audio frames the file holds afterwards
  std::uint64_t truncated_bytes = 0;  // bytes cut from the end
};

// Makes the header of a take that a stop cut short agree with its audio: keeps a complete cue
// chunk when the audio before it is whole, else keeps the whole frames and cuts the rest. A file
// of another layout is only reported, never changed. `fd` must be open for reading and writing.
CaptureResult<RepairReport> repair(fs::Fs& fs, int fd);

}  // namespace kestrin::capture::wav
