/*
 * Builds weight files from the network's own table of slots, so that names, sizes and order come
 * from the model code. Each slot gets a spread chosen from its name and dimensions, and a seeded
 * generator fills it with values stored as 16-bit floats. A separate byte-level writer assembles
 * records by hand and does not check that they agree with themselves.
 */
#include "inference/testing/weight_gen.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "inference/half.h"
#include "inference/model.h"
#include "inference/weight_layout.h"

namespace stemnet::testing {

namespace {

struct splitmix {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [-1, 1).
  float unit() {
    // The top 24 bits give 0 to 16,777,215; subtracting 2^23 and scaling by 2^-23 is exact in a
    // float, so the largest result is 1 - 2^-23.
    return static_cast<float>(static_cast<std::int64_t>(next() >> 40) - (1 << 23)) *
           (1.f / (1 << 23));
  }
};

bool ends_with(const std::string& s, const char* suffix) {
  const std::string t(suffix);
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// The order of the tests matters: normalisation weights also end in ".weight" and would otherwise
// fall through to the fan-in rule. They are centred on 1, while the other kinds stay centred on 0.
void choose_scale(record_spec& r) {
  const std::string& n = r.name;
  const bool norm_weight = ends_with(n, ".1.weight") || ends_with(n, ".4.weight") ||
                           (n.find("norm") != std::string::npos && ends_with(n, ".weight"));
  if (norm_weight) {
    r.offset = 1.f;
    r.scale = 0.1f;
  } else if (ends_with(n, ".scale")) {
    r.scale = 0.1f;
    r.offset = 0.f;
  } else if (ends_with(n, "bias")) {
    r.scale = 0.02f;
  } else if (n == "freq_emb.embedding.weight") {
    r.scale = 0.1f;
  } else {
    // Forward weights: fan-in is every size but the first; transposed ones (conv_tr) take the
    // first size times the two windows that overlap an output.
    long fan_in = 1;
    if (n.find("conv_tr") != std::string::npos) {
      fan_in = static_cast<long>(r.dims[0]) * 2;
    } else {
      for (std::size_t k = 1; k < r.dims.size(); ++k) fan_in *= r.dims[k];
    }
    // Dimensions {48, 4, 8} give a fan-in of 32 and a scale of about 0.177; a conv_tr weight with
    // first size 96 gives 192 and about 0.072.
    r.scale = 1.f / std::sqrt(static_cast<float>(fan_in));
  }
}

}  // namespace

void raw_writer::u32(std::uint32_t v) {
  for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<unsigned char>(v >> (8 * k)));
}
void raw_writer::half(std::uint16_t v) {
  bytes.push_back(static_cast<unsigned char>(v & 0xFF));
  bytes.push_back(static_cast<unsigned char>(v >> 8));
}
// The element count comes from data and is not compared with dims, so a record can be made to
// promise more or less than it holds.
void raw_writer::record(const std::string& name, const std::vector<int>& dims,
                        const std::vector<float>& data) {
  u32(static_cast<std::uint32_t>(dims.size()));
  i32(static_cast<std::int32_t>(name.size()));
  for (int d : dims) i32(d);
  text(name);
  for (float v : data) half(float_to_half(v));
}
void raw_writer::save(const std::string& path) const {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path);
  // An empty vector's data() may be null, which fwrite must not be handed.
  const bool written =
      bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // The close is tested first so that it happens even after a short write, and because buffered
  // bytes may only fail to reach the disk at that point.
  if (std::fclose(f) != 0 || !written) throw std::runtime_error("cannot write " + path);
}

std::vector<record_spec> standard_records(bool four_sources) {
  demucs_model m;
  // The kind has to be set before the slots are listed from the model.
  set_model_kind(m, four_sources);
  std::vector<record_spec> out;
  for (const weight_slot& s : weight_slots(m)) {
    record_spec r;
    r.name = s.name;
    r.dims = s.dims;
    choose_scale(r);
    out.push_back(std::move(r));
  }
  return out;
}

// Holds the bytes in a buffer that is written out once it passes 8 MiB. Explicit values must
// number the product of dims; they draw nothing from the generator, so they change the random
// values of the records after them.
void write_weight_file(const std::string& path, std::uint32_t magic,
                       const std::vector<record_spec>& records, std::uint64_t seed) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path);
  splitmix rng{seed};
  std::vector<unsigned char> buf;
  auto put32 = [&](std::uint32_t v) {
    for (int k = 0; k < 4; ++k) buf.push_back(static_cast<unsigned char>(v >> (8 * k)));
  };
  put32(magic);
  for (const record_spec& r : records) {
    put32(static_cast<std::uint32_t>(r.dims.size()));
    put32(static_cast<std::uint32_t>(r.name.size()));
    std::size_t count = 1;
    for (int d : r.dims) {
      put32(static_cast<std::uint32_t>(d));
      count *= static_cast<std::size_t>(d);
    }
    buf.insert(buf.end(), r.name.begin(), r.name.end());
    const std::size_t at = buf.size();
    buf.resize(at + 2 * count);
    unsigned char* p = buf.data() + at;
    // Uniform on [-1, 1) has standard deviation 1/sqrt(3).
    const float amp = r.scale * 1.7320508f;
    for (std::size_t k = 0; k < count; ++k) {
      const float v = r.values.empty() ? r.offset + amp * rng.unit() : r.values[k];
      const std::uint16_t h = float_to_half(v);
      p[2 * k] = static_cast<unsigned char>(h & 0xFF);
      p[2 * k + 1] = static_cast<unsigned char>(h >> 8);
    }
    if (buf.size() > (8u << 20)) {
      std::fwrite(buf.data(), 1, buf.size(), f);
      buf.clear();
    }
  }
  std::fwrite(buf.data(), 1, buf.size(), f);
  if (std::fclose(f) != 0) throw std::runtime_error("cannot write " + path);
}

void write_standard_weights(const std::string& path, bool four_sources, std::uint64_t seed) {
  write_weight_file(path, four_sources ? kMagic4Sources : kMagic6Sources,
                    standard_records(four_sources), seed);
}

}  // namespace stemnet::testing
