/*
 * Assembles small icon files in memory, intact or deliberately broken, and checks which embedded
 * image largest_png_in_ico returns, or that it returns nothing.
 */
#include "platform/gtk/ico.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrin::gtk {
namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kPngStart = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};

struct Image {
  std::uint8_t side;  // 0 stands for 256
  Bytes data;
};

void put32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

Bytes ico(const std::vector<Image>& images) {
  Bytes out = {0, 0, 1, 0, static_cast<std::uint8_t>(images.size()), 0};
  // Image data starts after the 6-byte header and 16 bytes per entry: with five images, the first
  // lies at 86.
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (const auto& im : images) {
    out.insert(out.end(), {im.side, im.side, 0, 0, 1, 0, 32, 0});
    put32(out, static_cast<std::uint32_t>(im.data.size()));
    put32(out, offset);
    offset += static_cast<std::uint32_t>(im.data.size());
  }
  for (const auto& im : images) out.insert(out.end(), im.data.begin(), im.data.end());
  return out;
}

// Only the signature and a tag, which tells the test which image was picked.
Bytes png(std::uint8_t tag) {
  Bytes b = kPngStart;
  b.push_back(tag);
  return b;
}

TEST(LargestPngInIco, PicksTheLargestPngImage) {
  Bytes bitmap(40, 0x28);  // an uncompressed image: its header, not a PNG
  // Were 0 read literally, png(4) would win among the PNGs; the 255 bitmap must lose despite its
  // size.
  Bytes file = ico({{32, png(1)}, {16, png(2)}, {0, png(3)}, {64, png(4)}, {255, bitmap}});
  auto got = largest_png_in_ico(file);
  EXPECT_EQ(Bytes(got.begin(), got.end()), png(3));  // 0 is 256 pixels
}

TEST(LargestPngInIco, AnythingElseGivesNothing) {
  Bytes damaged = ico({{32, png(1)}});
  // Low byte of the first entry's size field: 9 becomes 200 in a 31-byte file.
  damaged[6 + 8] = 200;  // the image's size now runs past the end of the file
  Bytes truncated = ico({{32, png(1)}, {64, png(2)}});
  truncated.resize(20);  // the directory itself is cut short
  Bytes cursor = ico({{32, png(1)}});
  // Changes the type from icon to cursor, leaving the PNG intact.
  cursor[2] = 2;
  const Bytes cases[] = {png(9), {}, damaged, truncated, cursor, ico({{32, Bytes(40, 1)}})};
  for (const auto& c : cases) EXPECT_TRUE(largest_png_in_ico(c).empty());
}

}  // namespace
}  // namespace kestrin::gtk
