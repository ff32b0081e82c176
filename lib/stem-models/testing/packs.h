#pragma once
// Splitter-pack files laid out byte by byte, for the structure walk's tests.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lib/stem-models/catalogue.h"

namespace vantorel_stem_models::testing {

using Bytes = std::vector<unsigned char>;

inline void put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// One tensor record: its dimensions, a name and 2 bytes per element.
inline void put_tensor(Bytes& b, const std::vector<std::int32_t>& dims, const std::string& name) {
  put32(b, static_cast<std::uint32_t>(dims.size()));
  put32(b, static_cast<std::uint32_t>(name.size()));
  std::uint64_t elements = 1;
  for (auto d : dims) {
    put32(b, static_cast<std::uint32_t>(d));
    elements *= d < 0 ? 0 : static_cast<std::uint64_t>(d);  // a negative one: no values
  }
  b.insert(b.end(), name.begin(), name.end());
  b.insert(b.end(), 2 * elements, 0x3c);
}

// The layout `pack` follows, for both kinds: three small tensors instead of the network's
// 533, so tests move bytes, not tens of megabytes.
inline std::shared_ptr<const PackLayout> test_layout() {
  const std::vector<stemnet::tensor_shape> tensors = {{"encoder.0.conv.weight", {2, 3, 1, 1}},
                                                      {"scalar", {1, 1, 1, 1}},
                                                      {"decoder.0.conv_tr.bias", {4, 1, 1, 1}}};
  static const auto layout = std::make_shared<const PackLayout>(PackLayout{tensors, tensors});
  return layout;
}

// A pack with the given magic and the three small tensors of `test_layout`.
inline Bytes pack(std::uint32_t magic) {
  Bytes b;
  put32(b, magic);
  put_tensor(b, {2, 3}, "encoder.0.conv.weight");
  put_tensor(b, {}, "scalar");
  put_tensor(b, {4}, "decoder.0.conv_tr.bias");
  return b;
}

inline void write_file(const std::filesystem::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

}  // namespace vantorel_stem_models::testing
