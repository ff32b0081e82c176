#pragma once

// Counts blocks of about one millisecond (one window) that repeat the block before them: the
// sign of audio the device delivered twice. Fed every sample written to a take, on the writer
// thread, without allocating.
//
// A repeat is a run of frames each matching the frame one window earlier. A device that
// delivers a block twice makes a run of one window that breaks as soon as the audio goes on. A
// steady tone whose period divides the window (a digital 1 kHz tone at 48 kHz) makes a run that
// never breaks: it is music, not a dropout, so only runs that break before reaching two windows
// count. A flat stretch (a clipped bass note, the top of a square wave, a held offset) repeats
// the window before it without any audio delivered twice, so a run counts only when the
// repeated window itself changes from frame to frame. A run still going when the take ends is
// left uncounted.

#include <cstdint>
#include <span>
#include <vector>

namespace kestrin::capture {

class DropoutDetector {
 public:
  static constexpr std::size_t kMaxPositions = 32;
  // The earlier block must reach -40 dBFS: silence that repeats is not a dropout.
  static constexpr std::uint64_t kMinPeak = 83886;
  // How far a sample may stray from the one a window earlier and still repeat it: a generated
  // tone may wobble by a step where its phase is rounded, and must not look broken there.
  static constexpr std::int64_t kMatchTolerance = 2;

  DropoutDetector(std::uint16_t channels, std::uint32_t rate);

  void feed(std::span<const std::int32_t> samples);

  std::uint64_t dropouts() const { return dropouts_; }
  // Take frame positions of the first dropouts (the repeated block's first frame).
  const std::vector<std::uint64_t>& positions() const { return positions_; }
  std::uint64_t window() const { return window_; }

 private:
  void frame_done();
  void settle();

  std::vector<std::int32_t> history_;   // window × channels, all 0 at start
  std::vector<std::int32_t> current_;   // one frame, filled sample by sample
  std::vector<std::int32_t> previous_;  // the frame before it
  std::vector<std::uint64_t> positions_;
  std::uint64_t channels_;
  std::uint64_t window_;
  std::uint64_t slot_ = 0;
  std::uint64_t in_frame_ = 0;
  std::uint64_t frames_seen_ = 0;
  std::uint64_t run_ = 0;        // matching frames in a row
  std::uint64_t run_start_ = 0;  // the run's first frame
  std::uint64_t peak_ = 0;       // the largest earlier sample of the run's first window
  bool moved_ = false;           // the run's first window changes from frame to frame
  std::uint64_t dropouts_ = 0;
};

}  // namespace kestrin::capture
