#pragma once
// The weight file's name table: every accepted tensor name, in the loader's comparison order,
// with the model field it fills.

#include <string>
#include <vector>

#include "inference/model.h"

namespace stemnet {

enum class weight_kind { tensor1d, tensor3d, tensor4d, matrix2d, vector1d };

struct weight_slot {
  std::string name;
  weight_kind kind;
  void* dest;
  bool four_source_resampler;  // the 4-source model's up/down-sampler tensors, refused by others
  std::vector<int> dims;       // the destination's sizes, outermost first as a file lists them
};

// Needs `model.crosstransformer` to be set (the loader creates it from the magic first).
std::vector<weight_slot> weight_slots(demucs_model& model);

}  // namespace stemnet
