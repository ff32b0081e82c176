// The shape table the pack check uses is the loader's own: every name and shape the loader
// fills for either kind, and nothing more.
#include <map>

#include <gtest/gtest.h>

#include "inference/model.h"
#include "inference/weight_layout.h"
#include "inference/weight_table.h"

namespace stemnet {
namespace {

using shapes = std::map<std::string, std::array<std::int32_t, 4>>;

TEST(WeightTable, NamesAndShapesAreTheLoaders) {
  for (const bool four : {true, false}) {
    demucs_model model;
    set_model_kind(model, four);
    shapes loaded;
    for (const weight_slot& slot : weight_slots(model)) {
      std::array<std::int32_t, 4> dims{1, 1, 1, 1};
      for (std::size_t k = 0; k < slot.dims.size(); ++k) dims[k] = slot.dims[k];
      loaded.emplace(slot.name, dims);
    }
    shapes table;
    for (const tensor_shape& t : weight_table(four)) {
      EXPECT_TRUE(table.emplace(t.name, t.dims).second) << t.name << " listed twice";
    }
    EXPECT_EQ(table, loaded) << (four ? "4 sources" : "6 sources");
  }
}

}  // namespace
}  // namespace stemnet
