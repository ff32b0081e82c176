#pragma once
// Separation of one window on several worker threads: equal chunks with 0.75 s of context on
// each side, segmented inference per chunk, crossfaded back together.

#include <functional>
#include <string>

#include "inference/segmented.h"

namespace stemnet_threaded {

using stemnet::demucs_model;
using stemnet::matrix;
using stemnet::tensor3;

// K >= 2 chunks of at least 66,150 samples, the last holding at least 33,075. Worker
// exceptions are carried to the caller (the lowest-numbered one wins).
tensor3 threaded_inference(const demucs_model& model, const matrix& audio, int K,
                           const std::string& prefix, const std::function<void()>& cancel_check);

namespace detail {

inline constexpr int kContext = 33075;

// The per-chunk separation; tests put an analytic model in its place.
using chunk_runner =
    std::function<tensor3(const demucs_model&, const matrix&, stemnet::progress_fn)>;

tensor3 threaded_inference(const demucs_model& model, const matrix& audio, int K,
                           const std::string& prefix, const std::function<void()>& cancel_check,
                           const chunk_runner& run);
// Chunk i with its contexts, as handed to a worker.
matrix make_chunk(const matrix& audio, int K, int i);
// The worker's console line: prefix "[THREAD i] (" percent with 3 decimals "%) " text.
std::string progress_line(const std::string& prefix, int i, float fraction,
                          const std::string& text);

}  // namespace detail
}  // namespace stemnet_threaded
