#pragma once
// The catalogue of splitter packs the program knows: read strictly from a JSON document (a member
// given twice, a missing required member or a wrong type fails the whole document), then turned
// into the engine's model table with the stem layout each model writes.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "inference/weight_table.h"
#include "lib/stem-engine/backend.h"
#include "platform/core/json.h"

namespace vantorel_stem_models {

using vantorel_stem_engine::ModelFormat;

struct Licence {
  std::string name;
  std::string version;
  std::string text;
};

// One catalogue entry.
struct Model {
  std::string id;
  std::string label;
  std::string description;
  std::string file_name;
  ModelFormat format = ModelFormat::ggml;
  std::uint32_t stem_count = 0;
  std::uint64_t size_bytes = 0;
  std::string sha256;
  std::optional<std::string> origin_url;  // none: no download source
  std::string origin_label;
  std::uint32_t acceptance_version = 0;
  Licence licence;
};

// The entry with its camelCase keys, as the interface reads it.
kestrin::Json to_json(const Model& model);

// One output of a model: the stem's key and the file a job writes it to.
struct StemOutput {
  std::string_view key;
  std::string_view file_name;
};

// The engine's view of one model; it points into the catalogue that made it.
struct ModelSpec {
  const Model* model = nullptr;
  std::span<const StemOutput> stems;

  const std::string& id() const { return model->id; }
  const std::string& file_name() const { return model->file_name; }
  const std::string& sha256() const { return model->sha256; }
  std::uint64_t size_bytes() const { return model->size_bytes; }
  ModelFormat format() const { return model->format; }
};

// The stem layouts, in output order.
std::span<const StemOutput> stem_layout(std::uint32_t stem_count);  // empty unless 4 or 6

// What a splitter pack of each kind must hold: every tensor the network reads, by name and shape.
struct PackLayout {
  std::vector<stemnet::tensor_shape> four_stems;
  std::vector<stemnet::tensor_shape> six_stems;
};
// The separation network's own layout.
std::shared_ptr<const PackLayout> network_pack_layout();

class Catalogue {
 public:
  // Reads a catalogue document. Fails with the reader's message (a duplicate member, a missing
  // one, a wrong type, an unknown format) or "Unsupported catalogue stem count". Packs are checked
  // against `layout` (tests give a small one).
  static std::expected<std::shared_ptr<const Catalogue>, std::string> parse(
      std::string_view text, std::shared_ptr<const PackLayout> layout = network_pack_layout());
  const PackLayout& pack_layout() const { return *layout_; }

  const std::vector<Model>& models() const { return models_; }
  const std::vector<ModelSpec>& specs() const { return specs_; }
  // The first entry whose id is exactly `id` (case-sensitive, untrimmed).
  const ModelSpec* spec_by_name(std::string_view id) const;

  Catalogue(const Catalogue&) = delete;
  Catalogue& operator=(const Catalogue&) = delete;

 private:
  Catalogue() = default;
  std::vector<Model> models_;
  std::vector<ModelSpec> specs_;  // point into models_, which never changes after parse
  std::shared_ptr<const PackLayout> layout_;
};

// Where a model's file lives, whatever the name of the file it came from.
std::filesystem::path spec_model_path(const std::filesystem::path& models_dir,
                                      const ModelSpec& spec);

}  // namespace vantorel_stem_models
