#pragma once
// Test-weight files in the separation network's format, with seeded random values.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace stemnet::testing {

struct record_spec {
  std::string name;
  std::vector<int> dims;  // outermost first, as the file lists them
  float scale = 0.f;      // values are uniform with this standard deviation around `offset`
  float offset = 0.f;
  // Explicit values in file (row-major) order; when set, they replace the random ones.
  std::vector<float> values;
};

// Every record a complete file of the given kind holds, in the loader's table order, each with
// a scale that keeps activations of a random network in a sane range.
std::vector<record_spec> standard_records(bool four_sources);

// Writes magic + records. `magic` is the raw u32 (written little-endian).
void write_weight_file(const std::string& path, std::uint32_t magic,
                       const std::vector<record_spec>& records, std::uint64_t seed);

// A complete full-size file of either kind.
void write_standard_weights(const std::string& path, bool four_sources, std::uint64_t seed);

// Low-level pieces for crafted (broken) files.
struct raw_writer {
  std::vector<unsigned char> bytes;
  void u32(std::uint32_t v);
  void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
  void half(std::uint16_t v);
  void text(const std::string& s) { bytes.insert(bytes.end(), s.begin(), s.end()); }
  // A record head (dims count, name length, dims, name) followed by `data` halves.
  void record(const std::string& name, const std::vector<int>& dims,
              const std::vector<float>& data);
  void save(const std::string& path) const;
};

}  // namespace stemnet::testing
