/*
 * Compares each completed frame with the one a window earlier, kept in a circular history, and
 * judges a run of matches only when it breaks. Samples gather across feed calls, so a block may
 * end in the middle of a frame.
 */
#include "lib/capture/dropout.h"

#include "lib/capture/samples.h"

#include <algorithm>

namespace kestrin::capture {

namespace {

bool matches(std::int32_t now, std::int32_t earlier) {
  // Widened to 64 bits because the difference of two 32-bit samples can overflow 32.
  const std::int64_t d = static_cast<std::int64_t>(now) - earlier;
  return d <= DropoutDetector::kMatchTolerance && d >= -DropoutDetector::kMatchTolerance;
}

}  // namespace

DropoutDetector::DropoutDetector(std::uint16_t channels, std::uint32_t rate)
    : channels_(std::max<std::uint64_t>(channels, 1)),
      window_(std::max<std::uint64_t>(rate / 1000, 1)) {
  history_.assign(window_ * channels_, 0);
  current_.assign(channels_, 0);
  previous_.assign(channels_, 0);
  positions_.reserve(kMaxPositions);
}

void DropoutDetector::feed(std::span<const std::int32_t> samples) {
  for (std::int32_t s : samples) {
    current_[in_frame_] = s;
    if (++in_frame_ < channels_) continue;
    in_frame_ = 0;
    frame_done();
  }
}

void DropoutDetector::frame_done() {
  // The slot about to be overwritten holds the frame from exactly one window ago, so the
  // comparison must come before the copy below.
  std::int32_t* earlier = history_.data() + slot_ * channels_;
  if (frames_seen_ >= window_) {
    bool all = true;
    bool moved = false;
    std::uint64_t loudest = 0;
    for (std::uint64_t c = 0; c < channels_; ++c) {
      loudest = std::max(loudest, magnitude(earlier[c]));
      all = all && matches(current_[c], earlier[c]);
      moved = moved || !matches(current_[c], previous_[c]);
    }
    if (all) {
      if (run_ == 0) {
        run_start_ = frames_seen_;
        moved_ = false;
      }
      ++run_;
      // The run's first frame follows a frame outside it: only the frames after it tell
      // whether the repeated window moves.
      if (run_ <= window_) {
        peak_ = std::max(peak_, loudest);
        if (run_ > 1) moved_ = moved_ || moved;
      }
    } else {
      settle();
    }
  }
  std::copy(current_.begin(), current_.end(), earlier);
  std::copy(current_.begin(), current_.end(), previous_.begin());
  slot_ = (slot_ + 1) % window_;
  ++frames_seen_;
}

// A broken run: one window repeated, not a steady signal that repeats every window.
void DropoutDetector::settle() {
  // At 48 kHz the window is 48 frames, so a run of 48 to 95 counts, while 47 or 96 does not.
  if (run_ >= window_ && run_ < 2 * window_ && peak_ >= kMinPeak && moved_) {
    ++dropouts_;
    // Stopping at the reserved capacity keeps push_back from allocating; dropouts_ goes on
    // counting.
    if (positions_.size() < kMaxPositions) positions_.push_back(run_start_);
  }
  run_ = 0;
  peak_ = 0;
}

}  // namespace kestrin::capture
