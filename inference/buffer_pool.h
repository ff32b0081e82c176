#pragma once
// Segment and STFT buffer records shared by the windows and workers of the separations in
// progress. A record built for one window is handed to the next one instead of being rebuilt,
// so its memory (and the scratch it keeps) is faulted in once per run rather than once per
// window and worker. Outside a run every lease builds and frees its own records; the cache is
// emptied when the last run ends, so nothing outlives the separation call.

#include <memory>

#include "inference/buffers.h"

namespace stemnet {

class buffer_lease {
 public:
  explicit buffer_lease(int nb_sources);
  ~buffer_lease();
  buffer_lease(const buffer_lease&) = delete;
  buffer_lease& operator=(const buffer_lease&) = delete;

  demucs_segment_buffers& segment() { return *pair_->segment; }
  stft_buffers& stft() { return *pair_->stft; }

  struct records {
    int nb_sources;
    std::unique_ptr<demucs_segment_buffers> segment;
    std::unique_ptr<stft_buffers> stft;
  };

 private:
  std::unique_ptr<records> pair_;
};

// Keeps returned records for reuse while it lives.
class pooling_run {
 public:
  pooling_run();
  ~pooling_run();
  pooling_run(const pooling_run&) = delete;
  pooling_run& operator=(const pooling_run&) = delete;
};

// Records waiting for reuse.
int cached_buffer_records();

}  // namespace stemnet
