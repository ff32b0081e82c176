/*
 * Folds stereo frames into one minimum and maximum per column for four stems and hands on the
 * columns that all four have finished. add() fills a stem's lane, take_finished() cuts as far as
 * the slowest lane has come, and take_rest() first closes columns still open.
 */
#include "lib/stem-inprocess/peaks.h"

#include <algorithm>
#include <cmath>

namespace vantorel_stem_inprocess {

namespace es = vantorel_stem_engine;

void PeakColumns::add(int stem, std::int64_t start, std::int64_t count, const float* left,
                      const float* right) {
  if (stem < 0 || stem >= 4 || count <= 0 || !left || !right) return;
  lane& l = lanes_[static_cast<std::size_t>(stem)];
  if (start != l.next_frame) return;
  for (std::int64_t i = 0; i < count; ++i) {
    // NaN and infinities count as silence, so they cannot spoil a column.
    const float a = std::isfinite(left[i]) ? left[i] : 0.f;
    const float b = std::isfinite(right[i]) ? right[i] : 0.f;
    const float lo = std::min(a, b), hi = std::max(a, b);
    if (l.open) {
      l.lo = std::min(l.lo, lo);
      l.hi = std::max(l.hi, hi);
    } else {
      l.lo = lo;
      l.hi = hi;
      l.open = true;
    }
    // Columns end at absolute frame numbers (881, 1763, …), however the frames are split over
    // calls.
    if ((start + i + 1) % kFramesPerColumn == 0) {
      l.pairs.push_back(l.lo);
      l.pairs.push_back(l.hi);
      l.open = false;
    }
  }
  l.next_frame = start + count;
}

std::optional<es::StemPeaks> PeakColumns::take_finished() {
  return take(std::nullopt);
}

// Belongs at the end of a run: a short column closed here counts as a whole one in first_column_.
std::optional<es::StemPeaks> PeakColumns::take_rest(std::int64_t end_frame) {
  for (lane& l : lanes_) {
    if (!l.open) continue;
    l.pairs.push_back(l.lo);
    l.pairs.push_back(l.hi);
    l.open = false;
  }
  return take(end_frame);
}

std::optional<es::StemPeaks> PeakColumns::take(std::optional<std::int64_t> end_frame) {
  std::size_t n = lanes_[0].pairs.size();
  // Values are pushed in pairs, so n is even: sizes 6, 4, 4 and 8 give 4, which is 2 columns or
  // 0.04 s.
  for (const lane& l : lanes_) n = std::min(n, l.pairs.size());
  if (n == 0) return std::nullopt;
  auto cut = [n](lane& l) {
    std::vector<float> head(l.pairs.begin(), l.pairs.begin() + static_cast<std::ptrdiff_t>(n));
    l.pairs.erase(l.pairs.begin(), l.pairs.begin() + static_cast<std::ptrdiff_t>(n));
    return head;
  };
  es::StemPeaks block;
  // The network's order is drums, bass, other, vocals.
  block.drums = cut(lanes_[0]);
  block.bass = cut(lanes_[1]);
  block.other = cut(lanes_[2]);
  block.vocals = cut(lanes_[3]);
  const auto columns = static_cast<std::int64_t>(n / 2);
  block.from_s = static_cast<double>(first_column_) / 50.0;
  first_column_ += columns;
  // For 1,000 frames the second column is short, and the block ends at about 0.0227 s instead of
  // 0.04.
  block.to_s = end_frame ? static_cast<double>(*end_frame) / 44100.0
                         : static_cast<double>(first_column_) / 50.0;
  return block;
}

}  // namespace vantorel_stem_inprocess
