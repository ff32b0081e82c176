/*
 * Reduces each block to per-channel levels for the shared meters, then copies the mapped channels
 * into the ring while the fence admits it. Metering comes first and doesn't ask the fence, so the
 * levels move even with no take open. Both passes use the frame and channel counts derived at the
 * top, which keeps them to the same whole frames.
 */
#include "lib/capture/sink.h"

#include <algorithm>
#include <cmath>

#include "lib/capture/samples.h"

namespace kestrin::capture {

// The sizes of scratch_ and recent_ read map_, which is already filled because the class declares
// it before them.
CaptureSink::CaptureSink(std::shared_ptr<Shared> shared, RingProducer producer,
                         std::vector<std::uint16_t> map, std::uint16_t stream_channels)
    : shared_(std::move(shared)),
      producer_(std::move(producer)),
      map_(std::move(map)),
      scratch_(map_.size(), 0.0f),
      recent_(map_.size() * kLevelWindow, 0.0f),
      stream_channels_(stream_channels) {}

template <class T>
void CaptureSink::process(std::span<const T> block) {
  const std::size_t n = stream_channels_;
  const std::size_t frames = n == 0 ? 0 : block.size() / n;
  const std::size_t m = map_.size();

  std::fill(scratch_.begin(), scratch_.end(), 0.0f);
  for (std::size_t f = 0; f < frames; ++f) {
    const T* frame = block.data() + f * n;
    for (std::size_t i = 0; i < m; ++i) {
      const float level = sample_level(frame[map_[i]]);
      scratch_[i] = std::max(scratch_[i], level);
      // Each channel owns a run of 256 slots: channel 1 at position 3 writes index 259.
      recent_[i * kLevelWindow + recent_at_] = level;
    }
    recent_at_ = (recent_at_ + 1) % kLevelWindow;
  }
  for (std::size_t i = 0; i < m; ++i) {
    shared_->raise_peak(i, scratch_[i]);
    if (scratch_[i] >= 1.0f) shared_->set_clipped(i);
    // A block without a whole frame leaves the previous window's levels standing.
    if (frames == 0) continue;
    float top = 0.0f;
    double squares = 0.0;
    for (std::size_t k = 0; k < kLevelWindow; ++k) {
      const float v = recent_[i * kLevelWindow + k];
      top = std::max(top, v);
      squares += static_cast<double>(v) * v;
    }
    shared_->set_window(i, top, static_cast<float>(std::sqrt(squares / kLevelWindow)));
  }

  // The ticket lives until the function returns, so the commit below still happens inside the
  // section.
  CaptureTicket ticket = shared_->fence.enter();
  if (ticket.generation() == 0 || !ticket.current()) return;
  if (frames == 0) return;

  RingSpans<std::int32_t> slots;
  if (!producer_.reserve(frames * m, slots)) {
    shared_->dropped_frames.fetch_add(frames);
    return;  // a block goes in whole or not at all
  }
  std::size_t k = 0;
  for (std::size_t f = 0; f < frames; ++f) {
    const T* frame = block.data() + f * n;
    for (std::size_t i = 0; i < m; ++i) slots[k++] = to_24bit(frame[map_[i]]);
  }
  producer_.commit(k);
  shared_->captured_frames.fetch_add(frames);
}

template void CaptureSink::process(std::span<const float>);
template void CaptureSink::process(std::span<const std::int32_t>);
template void CaptureSink::process(std::span<const std::int16_t>);
template void CaptureSink::process(std::span<const std::uint16_t>);

}  // namespace kestrin::capture
