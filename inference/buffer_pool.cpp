/*
 * Hands out buffer records to leases through one process-wide pool. A lease takes a cached record
 * with the same source count or builds a new one, and its destructor gives the record back while a
 * pooling_run is alive. The last pooling_run to end empties the cache. One mutex guards both the
 * run count and the cache.
 */
#include "inference/buffer_pool.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace stemnet {

namespace {

constexpr int kSegmentSamples = 343980;

struct pool {
  std::mutex mutex;
  int runs = 0;
  std::vector<std::unique_ptr<buffer_lease::records>> cached;
};

pool& the_pool() {
  static pool p;
  return p;
}

// A reused record looks like a new one: the STFT scratch vectors start at zero.
void clear_scratch(stft_buffers& s) {
  std::fill(s.pad_start.begin(), s.pad_start.end(), 0.f);
  std::fill(s.pad_end.begin(), s.pad_end.end(), 0.f);
  std::fill(s.padded.begin(), s.padded.end(), 0.f);
  std::fill(s.padded_out.begin(), s.padded_out.end(), 0.f);
  std::fill(s.frame.begin(), s.frame.end(), 0.f);
  for (auto& f : s.frames) std::fill(f.begin(), f.end(), std::complex<float>{});
}

}  // namespace

buffer_lease::buffer_lease(int nb_sources) {
  pool& p = the_pool();
  {
    std::lock_guard lock(p.mutex);
    auto it = std::find_if(p.cached.begin(), p.cached.end(),
                           [&](const auto& r) { return r->nb_sources == nb_sources; });
    if (it != p.cached.end()) {
      pair_ = std::move(*it);
      p.cached.erase(it);
    }
  }
  if (pair_) {
    // Only the STFT scratch is cleared; the segment tensors, waveform and spectrogram keep the
    // last window's values.
    clear_scratch(*pair_->stft);
    return;
  }
  pair_ = std::make_unique<records>();
  pair_->nb_sources = nb_sources;
  pair_->segment = std::make_unique<demucs_segment_buffers>(2, kSegmentSamples, nb_sources);
  pair_->stft = std::make_unique<stft_buffers>(pair_->segment->padded_samples);
}

buffer_lease::~buffer_lease() {
  pool& p = the_pool();
  // Declared before the lock, so it is destroyed after the unlock and the large buffers are freed
  // outside the mutex.
  std::unique_ptr<records> dropped;
  std::lock_guard lock(p.mutex);
  if (p.runs > 0) {
    try {
      // If growing the vector throws, pair_ has not been moved from and still owns the record.
      p.cached.push_back(std::move(pair_));
      return;
    } catch (...) {
      // No room to keep it: it is freed like a record outside a run.
    }
  }
  dropped = std::move(pair_);
}

pooling_run::pooling_run() {
  pool& p = the_pool();
  std::lock_guard lock(p.mutex);
  ++p.runs;
}

pooling_run::~pooling_run() {
  pool& p = the_pool();
  std::vector<std::unique_ptr<buffer_lease::records>> freed;
  std::lock_guard lock(p.mutex);
  if (--p.runs == 0) freed.swap(p.cached);
}

int cached_buffer_records() {
  pool& p = the_pool();
  std::lock_guard lock(p.mutex);
  return static_cast<int>(p.cached.size());
}

}  // namespace stemnet
