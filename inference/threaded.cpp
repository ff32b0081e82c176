/*
 * Cuts a two-channel window into K chunks with borrowed context, separates them at the same time
 * on one thread each, and adds the results back together under weights that fade at the chunk
 * edges. The workers need no lock: worker i writes only slot i of the results and errors, and the
 * caller reads both after joining every thread. The public function only passes the segmented
 * inference as the runner to the version in detail.
 */
#include "inference/threaded.h"

#include <cmath>
#include <exception>
#include <iomanip>
#include <sstream>
#include <thread>
#include <vector>

#include "inference/console.h"

namespace stemnet_threaded {

namespace detail {

namespace {

// Rounds up so that K chunks cover the window and the last takes what remains: T = 200000 and K =
// 3 give 66667, leaving 66666 for the last.
int chunk_length(int T, int K) {
  return static_cast<int>(std::ceil(static_cast<float>(T) / static_cast<float>(K)));
}

}  // namespace

std::string progress_line(const std::string& prefix, int i, float fraction,
                          const std::string& text) {
  // A local stream: the process's std::cout keeps its own number format.
  std::ostringstream line;
  line << prefix << "[THREAD " << i << "] (" << std::fixed << std::setprecision(3) << std::setw(3)
       << fraction * 100.f << "%) " << text << '\n';
  return line.str();
}

matrix make_chunk(const matrix& audio, int K, int i) {
  const int T = static_cast<int>(audio.cols());
  const int seg = chunk_length(T, K);
  const int start = i * seg;
  const int end = std::min(start + seg, T);
  const int len = end - start;
  matrix chunk = matrix::Zero(2, len + 2 * kContext);
  // The first chunk has no earlier samples, so its left context repeats the first one.
  if (i == 0) {
    for (int j = 0; j < kContext; ++j) chunk.col(j) = audio.col(0);
  } else {
    chunk.leftCols(kContext) = audio.middleCols(start - kContext, kContext);
  }
  chunk.middleCols(kContext, len) = audio.middleCols(start, len);
  // Every chunk but the last reads kContext samples past its end, which is why the last must hold
  // that many. For the last, end equals T, so right is 0 and the context stays zero.
  const int right = i < K - 1 ? kContext : T - end;
  if (right > 0) chunk.middleCols(kContext + len, right) = audio.middleCols(end, right);
  return chunk;
}

tensor3 threaded_inference(const demucs_model& model, const matrix& audio, int K,
                           const std::string& prefix, const std::function<void()>& cancel_check,
                           const chunk_runner& run) {
  const int T = static_cast<int>(audio.cols());
  std::vector<stemnet::progress_fn> progress;
  progress.reserve(K);
  for (int i = 0; i < K; ++i) {
    progress.emplace_back([i, prefix, &cancel_check](float f, const std::string& m) {
      // Can run on several workers at once, so cancel_check must stand concurrent calls.
      if (cancel_check) cancel_check();
      stemnet::console_write(progress_line(prefix, i, f, m));
    });
  }
  const int seg = chunk_length(T, K);
  std::vector<matrix> chunks;
  chunks.reserve(K);
  for (int i = 0; i < K; ++i) chunks.push_back(make_chunk(audio, K, i));

  std::vector<tensor3> results(K);
  std::vector<std::exception_ptr> errors(K);
  std::vector<std::thread> threads;
  threads.reserve(K);
  try {
    for (int i = 0; i < K; ++i) {
      threads.emplace_back([&, i] {
        try {
          results[i] = run(model, chunks[i], progress[i]);
        } catch (...) {
          // An exception leaving a thread function would end the process, so it is parked for the
          // caller.
          errors[i] = std::current_exception();
        }
      });
    }
  } catch (...) {
    // No worker may outlive the call, also when the system refuses a thread.
    for (auto& t : threads) t.join();
    throw;
  }
  for (auto& t : threads) t.join();
  // Must precede the merge, as a failed worker leaves its result empty.
  for (int i = 0; i < K; ++i)
    if (errors[i]) std::rethrow_exception(errors[i]);
  chunks.clear();

  const int S = static_cast<int>(results[0].dimension(0));
  tensor3 out(S, 2, T);
  out.setZero();
  std::vector<float> w(seg);
  float wmax = 0.f;
  for (int j = 0; j < seg; ++j) {
    w[j] = static_cast<float>(std::min(j + 1, seg - j));
    wmax = std::max(wmax, w[j]);
  }
  for (float& v : w) v /= wmax;
  std::vector<float> acc(T, 0.f);
  const int span = seg + 2 * kContext;
  for (int i = 0; i < K; ++i) {
    const tensor3& r = results[i];
    const int rlen = static_cast<int>(r.dimension(2));
    for (int s = 0; s < S; ++s)
      for (int c = 0; c < 2; ++c)
        for (int j = 0; j < span; ++j) {
          const long g = static_cast<long>(i) * seg - kContext + j;
          if (g < 0 || g >= T || j >= rlen) continue;
          // Fades in over the left context and out over the last 2 * kContext samples. The
          // fade-out starts at index 2 * kContext - 1 of w, so seg must be at least 66150.
          const float weight = j < kContext ? w[j] : j < seg ? 1.f : w[seg + 2 * kContext - 1 - j];
          out(s, c, g) += r(s, c, j) * weight;
          acc[g] += weight;
        }
  }
  // Each weight entered acc 2 * S times, once per source and channel; this brings it back to the
  // plain sum.
  const float inv = 1.f / static_cast<float>(2 * S);
  for (int t = 0; t < T; ++t) {
    if (!(acc[t] > 0.f)) continue;
    const float denom = acc[t] * inv;
    for (int c = 0; c < 2; ++c)
      for (int s = 0; s < S; ++s) out(s, c, t) = out(s, c, t) / denom;
  }
  return out;
}

}  // namespace detail

tensor3 threaded_inference(const demucs_model& model, const matrix& audio, int K,
                           const std::string& prefix, const std::function<void()>& cancel_check) {
  return detail::threaded_inference(
      model, audio, K, prefix, cancel_check,
      [](const demucs_model& m, const matrix& chunk, stemnet::progress_fn p) {
        return stemnet::demucs_inference(m, chunk, std::move(p));
      });
}

}  // namespace stemnet_threaded
