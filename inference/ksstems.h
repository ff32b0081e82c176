#ifndef KESTRIN_INFERENCE_KSSTEMS_H
#define KESTRIN_INFERENCE_KSSTEMS_H
/* The inference library's one exported function: separates a song, fetched window by window
   through `read`, into 32-bit float stereo WAV stems in `output_dir`. No exception crosses it. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes 2 * count interleaved floats (left, right) for frames start .. start + count - 1 and
   returns non-zero; zero means the read failed. */
typedef int32_t (*ksstems_read_fn)(void* user, int64_t start, int64_t count, float* out);
typedef void (*ksstems_progress_fn)(void* user, float fraction);
/* Non-zero asks the run to stop. May be called from inference worker threads, one at a time. */
typedef int32_t (*ksstems_cancel_fn)(void* user);

enum {
  KSSTEMS_OK = 0,
  KSSTEMS_INVALID_ARGUMENTS = 1,
  KSSTEMS_MODEL_LOAD_FAILED = 2,
  KSSTEMS_INPUT_OR_EXCEPTION = 3,
  KSSTEMS_OUTPUT_FAILED = 4,
  KSSTEMS_CANCELLED = 5,
  KSSTEMS_UNKNOWN_ERROR = 6
};

int32_t ksstems_separate_streaming(const char* model_path, ksstems_read_fn read, void* read_user,
                                   uint64_t total_frames, const char* output_dir, int32_t threads,
                                   double segment_seconds, ksstems_progress_fn progress,
                                   void* progress_user, ksstems_cancel_fn cancel, void* cancel_user,
                                   char* error, uint64_t error_len);

#ifdef __cplusplus
}
#endif

#endif
