/*
 * Walks the entry table of an ICO file and keeps the entry with the largest stated area among
 * those whose data begins with the PNG signature. The result is a view into the caller's bytes,
 * valid only as long as they are.
 */
#include "platform/gtk/ico.h"

#include <algorithm>
#include <array>

namespace kestrin::gtk {
namespace {

constexpr std::size_t kHeaderSize = 6, kEntrySize = 16;
constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};

std::uint32_t le16(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8;
}
// Low byte first: 01 02 03 04 gives 0x04030201.
std::uint32_t le32(const std::uint8_t* p) {
  return le16(p) | le16(p + 2) << 16;
}

}  // namespace

std::span<const std::uint8_t> largest_png_in_ico(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kHeaderSize || le16(bytes.data()) != 0 || le16(bytes.data() + 2) != 1)
    return {};
  const std::size_t count = le16(bytes.data() + 4);
  if (bytes.size() < kHeaderSize + count * kEntrySize) return {};
  std::span<const std::uint8_t> best;
  std::uint32_t best_area = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* e = bytes.data() + kHeaderSize + i * kEntrySize;
    // One byte cannot hold 256, so it is stored as 0.
    const std::uint32_t width = e[0] ? e[0] : 256, height = e[1] ? e[1] : 256;
    // Held in 64 bits so that offset + size cannot wrap around and pass the bounds check.
    const std::uint64_t size = le32(e + 8), offset = le32(e + 12);
    // An entry that points outside the file is damage: skipped, never read.
    if (size < kPngSignature.size() || offset + size > bytes.size()) continue;
    auto image = bytes.subspan(offset, size);
    if (!std::equal(kPngSignature.begin(), kPngSignature.end(), image.begin())) continue;
    // Of equal areas, the first entry stays.
    if (width * height > best_area) {
      best_area = width * height;
      best = image;
    }
  }
  return best;
}

}  // namespace kestrin::gtk
