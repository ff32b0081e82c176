/*
 * Sorts incoming blocks into frames held back and frames passed to the sink. Until the trigger
 * fires, quiet frames go into the circular pre-roll; the first loud frame flushes that buffer,
 * then it and the rest take the open path, where silence is counted. Once auto-stop has fired,
 * further blocks are ignored.
 */
#include "lib/capture/gate.h"

#include "lib/capture/samples.h"

#include <algorithm>
#include <cmath>

namespace kestrin::capture {

namespace {

// The first frame with a sample at or above `level`, or the frame count.
std::size_t first_loud(std::span<const std::int32_t> frames, std::size_t channels,
                       std::uint32_t level) {
  const std::size_t n = frames.size() / channels;
  for (std::size_t f = 0; f < n; ++f)
    for (std::size_t c = 0; c < channels; ++c)
      if (magnitude(frames[f * channels + c]) >= level) return f;
  return n;
}

}  // namespace

std::uint32_t level_amplitude(float db) {
  // Full scale is 8388608, so -20 dB gives 838860.8, rounded to 838861.
  const float a = std::round(std::pow(10.0f, db / 20.0f) * 8388608.0f);
  if (!(a >= 1.0f)) return 1;  // 0, negative or not a number
  if (a >= 4294967295.0f) return 4294967295u;
  return static_cast<std::uint32_t>(a);
}

Gate::Gate(const std::optional<TriggerOptions>& trigger,
           const std::optional<AutoStopOptions>& auto_stop, std::uint32_t rate,
           std::uint16_t channels)
    : open_(!trigger), channels_(std::max<std::uint64_t>(channels, 1)) {
  if (trigger) {
    trigger_ = true;
    trigger_level_ = level_amplitude(trigger->threshold_db);
    // The division to whole frames comes before the channel factor, so the buffer never splits a
    // frame: 100 ms at 48000 Hz in stereo is 4800 frames, 9600 samples.
    pre_roll_size_ = channels_ * (static_cast<std::uint64_t>(trigger->pre_roll_ms) * rate / 1000);
    pre_roll_.resize(pre_roll_size_);
  }
  if (auto_stop) {
    auto_stop_ = true;
    silence_level_ = level_amplitude(auto_stop->threshold_db);
    const double frames = std::round(static_cast<double>(rate) * auto_stop->after_seconds);
    // Written as a negation so that NaN also ends up as 1; the next bound is 2^64, the first
    // double too large for the cast.
    if (!(frames >= 1.0))
      silence_frames_ = 1;
    else if (frames >= 18446744073709551616.0)
      silence_frames_ = UINT64_MAX;
    else
      silence_frames_ = static_cast<std::uint64_t>(frames);
  }
}

void Gate::hold(std::span<const std::int32_t> samples) {
  const std::size_t size = pre_roll_.size();
  if (size == 0) return;
  // A block that fills the buffer by itself replaces everything held, and only its tail is kept.
  if (samples.size() >= size) {
    samples = samples.subspan(samples.size() - size);
    std::copy(samples.begin(), samples.end(), pre_roll_.begin());
    pre_roll_start_ = 0;
    held_ = size;
    return;
  }
  // With size 8, 6 held and 4 arriving, drop is 2: the start moves on by 2, 4 remain, and the new
  // samples fill it to 8.
  const std::size_t drop = held_ + samples.size() > size ? held_ + samples.size() - size : 0;
  pre_roll_start_ = (pre_roll_start_ + drop) % size;
  held_ -= drop;
  for (std::int32_t s : samples) {
    pre_roll_[(pre_roll_start_ + held_) % size] = s;
    ++held_;
  }
}

CaptureResult<void> Gate::feed(std::span<const std::int32_t> block, FrameSink& sink) {
  if (block.size() < channels_ || auto_stopped_) return {};
  const std::size_t ch = channels_;
  std::span<const std::int32_t> frames = block.first(block.size() / ch * ch);

  if (trigger_ && !open_) {
    const std::size_t t = first_loud(frames, ch, trigger_level_);
    hold(frames.first(t * ch));
    fed_ += t;
    // No loud frame in this block: all of it has gone to the pre-roll and the gate stays shut.
    if (t * ch == frames.size()) return {};
    // fed_ now stands at the triggering frame, so going back by the held frames gives the first
    // one written: 10000 fed with 4800 held gives 5200.
    skipped_ = fed_ - held_ / ch;
    open_ = true;
    // The pre-roll, oldest first: at most two pieces of the circular buffer, each whole frames
    // since the buffer's size and every change of its start are multiples of the channel count.
    const std::size_t first = std::min(held_, pre_roll_.size() - pre_roll_start_);
    const std::span<const std::int32_t> buffer(pre_roll_);
    if (first > 0) {
      if (auto r = sink.write(buffer.subspan(pre_roll_start_, first)); !r) return r;
    }
    if (held_ > first) {
      if (auto r = sink.write(buffer.first(held_ - first)); !r) return r;
    }
    pre_roll_start_ = 0;
    held_ = 0;
    frames = frames.subspan(t * ch);
  }
  return pass_open(frames, sink);
}

CaptureResult<void> Gate::pass_open(std::span<const std::int32_t> frames, FrameSink& sink) {
  const std::size_t ch = channels_;
  std::size_t count = frames.size() / ch;
  if (auto_stop_) {
    for (std::size_t f = 0; f < count; ++f) {
      bool loud = false;
      for (std::size_t c = 0; c < ch && !loud; ++c)
        loud = magnitude(frames[f * ch + c]) >= silence_level_;
      // The run is a member, so silence may span blocks; one loud channel is enough to restart it.
      silence_run_ = loud ? 0 : silence_run_ + 1;
      if (silence_run_ >= silence_frames_) {
        auto_stopped_ = true;
        count = f + 1;  // the frame that completes the silence is the take's last
        break;
      }
    }
  }
  if (count == 0) return {};
  if (auto r = sink.write(frames.first(count * ch)); !r) return r;
  // Counted only after the sink has accepted the frames; those cut off by auto-stop are not
  // included.
  fed_ += count;
  return {};
}

}  // namespace kestrin::capture
