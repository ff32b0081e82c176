#pragma once
// A catalogue shaped like the product's (an ONNX model, a 4-stem and a 6-stem pack) with small
// sizes and digests of our own, for tests that need files matching it.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "lib/stem-models/catalogue.h"
#include "lib/stem-models/testing/packs.h"

namespace vantorel_stem_models::testing {

struct TestModel {
  std::uint64_t size;
  std::string sha256;
};

// `onnx` is the exact ONNX file the catalogue expects; the packs' digests are given by the test.
inline std::string test_catalogue_text(const TestModel& onnx, const TestModel& four,
                                       const TestModel& six) {
  constexpr const char* entry = R"json({{
      "id": "{}", "label": "{}", "description": "d", "fileName": "{}", {}
      "stemCount": {}, "sizeBytes": {}, "sha256": "{}", "originUrl": null,
      "originLabel": "test/repo", "acceptanceVersion": 1,
      "verificationStatus": "maintainer note",
      "licence": {{ "name": "MIT Licence (Demucs)", "version": "demucs-mit-2023", "text": "MIT" }}
    }})json";
  return fmt::format(
      R"({{ "$comment": "test", "manifestVersion": 1, "models": [{}, {}, {}] }})",
      fmt::format(fmt::runtime(entry), "htdemucs-4s-onnx", "4-Stem Splitter Pack (Fast)",
                  "htdemucs_fp16weights.onnx", R"("format": "onnx",)", 4, onnx.size, onnx.sha256),
      fmt::format(fmt::runtime(entry), "htdemucs-4s", "4-Stem Splitter Pack",
                  "ggml-model-htdemucs-4s-f16.bin", R"("format": "ggml",)", 4, four.size,
                  four.sha256),
      fmt::format(fmt::runtime(entry), "htdemucs-6s", "6-Stem Splitter Pack",
                  "ggml-model-htdemucs-6s-f16.bin", "", 6, six.size, six.sha256));
}

// Packs are checked against `layout` (by default the one `pack` follows).
inline std::shared_ptr<const Catalogue> test_catalogue(
    const TestModel& onnx, const TestModel& four, const TestModel& six,
    std::shared_ptr<const PackLayout> layout = test_layout()) {
  auto parsed = Catalogue::parse(test_catalogue_text(onnx, four, six), std::move(layout));
  if (!parsed) throw std::runtime_error(parsed.error());
  return *parsed;
}

}  // namespace vantorel_stem_models::testing
