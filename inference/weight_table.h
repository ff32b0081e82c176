#pragma once
// The tensors a weight file must hold for the network to run, by name and shape, with no model
// allocated: what a file is checked against before it may replace a working one. The loader
// fills the model from the same names (weight_layout.h); a test holds the two to each other.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace stemnet {

// One tensor: its name and its sizes, outermost first, padded to four with 1s (a file may list
// fewer sizes, or trailing 1s).
struct tensor_shape {
  std::string name;
  std::array<std::int32_t, 4> dims;
};

// Every tensor the network reads from a file of that kind (4 or 6 sources), and nothing else.
const std::vector<tensor_shape>& weight_table(bool four_sources);

}  // namespace stemnet
