#pragma once
// Which splitter packs are installed and usable: one entry per catalogue model, computed afresh
// on every report. A sound pack is hashed once; its ".verified" marker spares the hashing until
// the file changes.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/stem-engine/context.h"

namespace vantorel_stem_engine {

struct ModelInfo {
  std::string name;
  std::string state;  // "absent", "present", "unsupported" or "corrupt"
  ModelFormat format = ModelFormat::ggml;
  std::uint64_t size_bytes = 0;
  std::uint64_t expected_size_bytes = 0;
  const vantorel_stem_models::Model* catalogue = nullptr;
  bool matches_catalogue = false;
  std::uint32_t stem_count = 0;
  std::string path;
};

struct ModelStatus {
  std::vector<ModelInfo> models;
  bool sidecar_available = false;
};

kestrin::Json to_json(const ModelInfo& info);
kestrin::Json to_json(const ModelStatus& status);

// One model, under the models lock.
ModelInfo model_status_for(const EngineContext& context,
                           const vantorel_stem_models::ModelSpec& spec, const Path& model_path);
ModelStatus full_model_status(const EngineContext& context);

}  // namespace vantorel_stem_engine
