#pragma once

#include <cstdint>
#include <span>

namespace kestrin::gtk {

// The largest PNG-compressed image of an ICO file, or an empty span when `bytes` is not an ICO
// file or holds no such image. GdkPixbuf reads only an ICO's uncompressed images, and the tray's
// pictures hold PNG ones.
std::span<const std::uint8_t> largest_png_in_ico(std::span<const std::uint8_t> bytes);

}  // namespace kestrin::gtk
