/*
 * Checks a WAV file held in memory in three stages: the RIFF header against the real length, a
 * walk over the chunks that notes the format and data chunks, and then the format fields against
 * each other and the data size. The first rule broken ends the check with its reason. Later stages
 * index without bounds tests, relying on the earlier ones, so their order matters.
 */
#include "src/ep2350/wav_check.h"

#include <fmt/format.h>

#include <cstdint>

#include "platform/core/utf8.h"

namespace kestrin::ep2350 {

namespace {

// Little-endian: bytes 44 AC 00 00 give 0xAC44, or 44100. The casts to unsigned char stop a byte
// of 0x80 or more from being sign-extended. The caller must make sure that four bytes exist at the
// offset.
std::uint32_t u32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

std::uint16_t u16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}

}  // namespace

std::optional<std::string> verify_wav_structure(std::string_view bytes) {
  // Held in 64 bits, like the sums below, so that adding to a 32-bit size from the file cannot
  // wrap round.
  const std::uint64_t length = bytes.size();
  if (length < 44) return fmt::format("the file is {} bytes, too short to be a WAV", length);
  if (bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE")
    return std::string("the file does not start with a RIFF/WAVE header");
  const std::uint64_t riff_size = u32(bytes, 4);
  // The stored size leaves out the first 8 bytes: a 48-byte file stores 40. Bytes beyond the
  // declared end are tolerated and not looked at.
  const std::uint64_t declared = riff_size + 8;
  if (declared > length)
    return fmt::format("the RIFF header declares {} bytes but only {} are present", declared,
                       length);
  // Twelve bytes are the "WAVE" word and one chunk header.
  if (riff_size < 12)
    return fmt::format("the RIFF header declares only {} bytes, too few to hold a fmt chunk",
                       declared);
  std::optional<std::string_view> fmt_body;
  std::optional<std::uint64_t> data_size;
  // A chunk header must fit before the declared end; a few stray bytes after the last chunk are
  // ignored, as players do.
  for (std::uint64_t at = 12; at + 8 <= declared;) {
    const std::string_view id = bytes.substr(at, 4);
    const std::uint64_t size = u32(bytes, at + 4);
    const std::uint64_t end = at + 8 + size;
    if (end > declared)
      return fmt::format("chunk '{}' declares {} bytes but the file ends early", lossy_utf8(id),
                         size);
    // Chunks start at even offsets: one at 12 with 5 bytes ends at 25, so the next starts at 26.
    const std::uint64_t padded = end + (end & 1);
    if (padded > declared)
      return fmt::format("chunk '{}' needs a padding byte that the file does not contain",
                         lossy_utf8(id));
    // If a chunk is repeated, the last one counts. The body lies inside the buffer because its end
    // was checked above.
    if (id == "fmt ") fmt_body = bytes.substr(at + 8, size);
    if (id == "data") data_size = size;
    at = padded;
  }
  if (!fmt_body) return std::string("the file has no fmt chunk");
  if (!data_size) return std::string("the file has no data chunk");
  // The last field read below ends at byte 16.
  if (fmt_body->size() < 16)
    return fmt::format("the fmt chunk is {} bytes; a PCM header needs at least 16",
                       fmt_body->size());
  const std::uint16_t tag = u16(*fmt_body, 0);
  const std::uint16_t channels = u16(*fmt_body, 2);
  const std::uint32_t rate = u32(*fmt_body, 4);
  const std::uint16_t block_align = u16(*fmt_body, 12);
  const std::uint16_t bits = u16(*fmt_body, 14);
  // Tag 65534 gets no check of its own; only tag 3 is tied to one bit depth.
  if (tag != 1 && tag != 3 && tag != 65534)
    return fmt::format("unsupported WAV format tag {}", tag);
  if (channels != 1 && channels != 2)
    return fmt::format("the device plays mono or stereo; this declares {} channels", channels);
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
    return fmt::format("unsupported bit depth {}", bits);
  if (tag == 3 && bits != 32) return std::string("a float WAV must be 32-bit");
  if (rate == 0 || rate > 96000)
    return fmt::format("the sample rate is {} Hz; the device documents up to 96,000", rate);
  // Stereo at 16-bit gives 2 * 2 = 4. Matching this also proves block_align is not zero, which the
  // remainder below needs.
  const unsigned expected = channels * (bits / 8u);
  if (block_align != expected)
    return fmt::format("the header says {} bytes per frame but {} channels at {}-bit is {}",
                       block_align, channels, bits, expected);
  if (*data_size % block_align != 0)
    return fmt::format("the audio is {} bytes, which is not a whole number of {}-byte frames",
                       *data_size, block_align);
  // Zero bytes pass the whole-frame test, so they are refused separately.
  if (*data_size == 0) return std::string("the file contains no audio");
  return std::nullopt;
}

}  // namespace kestrin::ep2350
