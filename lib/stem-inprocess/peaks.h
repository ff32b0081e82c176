#pragma once
// The live peaks of a running separation: minimum and maximum of both channels per 1/50 s of the
// four main stems, gathered from the frames the network has finished, handed on in blocks.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "lib/stem-engine/backend.h"

namespace vantorel_stem_inprocess {

class PeakColumns {
 public:
  static constexpr std::int64_t kFramesPerColumn = 882;  // 44,100 / 50

  // Finished frames of stem `stem` in the network's order (drums, bass, other, vocals, …); the
  // stems past the first four, and frames that do not follow the stem's last ones, are ignored.
  void add(int stem, std::int64_t start, std::int64_t count, const float* left, const float* right);

  // The columns every main stem has finished since the last block, if any.
  std::optional<vantorel_stem_engine::StemPeaks> take_finished();

  // Everything not handed on yet, the last column possibly short; the block ends at end_frame.
  std::optional<vantorel_stem_engine::StemPeaks> take_rest(std::int64_t end_frame);

 private:
  struct lane {
    std::vector<float> pairs;  // (min, max) per finished column not handed on yet
    std::int64_t next_frame = 0;
    float lo = 0, hi = 0;
    bool open = false;  // lo and hi hold part of a column
  };
  std::optional<vantorel_stem_engine::StemPeaks> take(std::optional<std::int64_t> end_frame);

  std::array<lane, 4> lanes_;
  std::int64_t first_column_ = 0;  // the column of every lane's pairs[0]
};

}  // namespace vantorel_stem_inprocess
