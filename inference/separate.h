#pragma once
// The streaming window driver behind ksstems_separate_streaming, with the model loader and the
// per-window separation as replaceable parts so an analytic model can prove the windowing.

#include <cstdint>
#include <functional>
#include <string>

#include "inference/ksstems.h"
#include "inference/segmented.h"

namespace stemnet {

// The only way cancellation leaves the inference.
struct CancelledError {};

namespace streaming {

inline constexpr std::uint64_t kMaxFrames = 39690000;  // 15 minutes at 44.1 kHz
inline constexpr double kDefaultSegmentSeconds = 12.0;

struct hooks {
  std::function<bool(const std::string& path, demucs_model& model)> load;
  // Segmented inference of one stretch (the plain path, and each chunk of the threaded one).
  std::function<tensor3(const demucs_model&, const matrix&, progress_fn)> segmented;
};

// The network's loader and segmented inference.
hooks real_hooks();

// ksstems_separate_streaming with the given hooks.
std::int32_t separate_streaming(const hooks& h, const char* model_path, ksstems_read_fn read,
                                void* read_user, std::uint64_t total_frames, const char* output_dir,
                                std::int32_t threads, double segment_seconds,
                                ksstems_progress_fn progress, void* progress_user,
                                ksstems_cancel_fn cancel, void* cancel_user, char* error,
                                std::uint64_t error_len);

// Threads the driver uses for a window of context length L with T requested (1 = plain).
int threads_for_window(int L, int T);

}  // namespace streaming
}  // namespace stemnet
