/*
 * Separates a song of any permitted length window by window, so that only the frames near the
 * current window are held in memory. Each window is read with up to one second of context on both
 * sides, separated on one or several threads, and added with fade weights to running sums. Frames
 * that no later window can reach are normalised and written to the stem files at once.
 * Cancellation inside the inference travels as an exception, and the outer functions turn every
 * failure into a status code and a text in the caller's buffer.
 */
#include "inference/separate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "inference/buffer_pool.h"
#include "inference/stem_writer.h"
#include "inference/threaded.h"

namespace stemnet::streaming {

namespace {

constexpr int kRate = 44100;

// Cuts the text to len - 1 bytes and terminates it, so a length of 5 turns "cancelled" into
// "canc". A null buffer or a length of 0 writes nothing.
void write_error(char* error, std::uint64_t len, const char* text) {
  if (!error || len == 0) return;
  const std::size_t n = std::min<std::uint64_t>(std::strlen(text), len - 1);
  std::memcpy(error, text, n);
  error[n] = '\0';
}

// The prefix takes 11 bytes and the terminator one, so the description is added only from a length
// of 13 on. With 17 bytes, five characters of it fit.
void translate_exception(const std::exception& e, char* error, std::uint64_t len) {
  if (!error || len == 0) return;
  static constexpr char kPrefix[] = "exception: ";
  std::uint64_t at = std::min<std::uint64_t>(11, len - 1);
  std::memcpy(error, kPrefix, at);
  const char* what = e.what();
  if (what && len >= 13) {
    for (; at < len - 1 && *what; ++at, ++what) error[at] = *what;
  }
  error[at] = '\0';
}

// Lets one caller's cancel callback run at a time, whichever thread asks.
class cancel_check {
 public:
  cancel_check(ksstems_cancel_fn fn, void* user) : fn_(fn), user_(user) {}
  void operator()() {
    // The lock is held while the callback runs, and the guard releases it when the exception
    // leaves, so other workers can still ask afterwards.
    std::lock_guard lock(mutex_);
    if (fn_ && fn_(user_) != 0) throw CancelledError{};
  }

 private:
  std::mutex mutex_;
  ksstems_cancel_fn fn_;
  void* user_;
};

using read_function = std::function<bool(int start, int count, matrix& out)>;

// Sums of the frames not yet written. Index 0 of every vector is song frame `flushed`, and one
// weight per frame serves all stems, since they are blended with the same fades.
struct sums {
  std::vector<std::vector<float>> left, right;
  std::vector<float> weight;
  int flushed = 0;
};

std::int32_t separate_core(const hooks& h, const std::string& model_path, const read_function& read,
                           int N, const std::string& output_dir, int T, double segment_seconds,
                           ksstems_progress_fn progress, void* progress_user,
                           ksstems_cancel_fn cancel, void* cancel_user, char* error,
                           std::uint64_t error_len) {
  // Asked before the model is loaded or a folder is made, so a run cancelled here leaves nothing
  // on disk.
  if (cancel && cancel(cancel_user) != 0) {
    write_error(error, error_len, "cancelled");
    return KSSTEMS_CANCELLED;
  }
  // The windows and workers of this run share their work buffers.
  const pooling_run pooling;
  auto model = std::make_unique<demucs_model>();
  if (!h.load(model_path, *model)) {
    write_error(error, error_len, "failed to load model");
    return KSSTEMS_MODEL_LOAD_FAILED;
  }
  const int S = model->four_sources ? 4 : 6;
  // A segment length of 0 or less would make one window of the whole song, and memory would
  // grow with the song; it takes the default window instead.
  if (!(segment_seconds > 0)) segment_seconds = kDefaultSegmentSeconds;
  const int W = static_cast<int>(44100.0 * segment_seconds);
  // The number of windows, rounded up: 1,000,000 frames in windows of 529,200 make 2.
  const int K = (N + W - 1) / W;

  std::error_code ec;
  // An error here is not reported by itself; opening the first stem fails if the folder is
  // unusable, and that message names the path.
  std::filesystem::create_directories(output_dir, ec);
  std::vector<std::unique_ptr<FloatWavWriter>> writers;
  for (int i = 0; i < S; ++i) {
    const std::string path = (std::filesystem::path(output_dir) / stem_file_name(i)).string();
    auto w = std::make_unique<FloatWavWriter>();
    if (!w->open(path)) {
      write_error(error, error_len, ("failed to open output " + path).c_str());
      return KSSTEMS_OUTPUT_FAILED;
    }
    writers.push_back(std::move(w));
  }

  cancel_check check(cancel, cancel_user);
  sums acc;
  acc.left.resize(S);
  acc.right.resize(S);
  std::vector<float> out_l, out_r;

  // Writes the frames from acc.flushed up to end and removes them from the front of the sums. The
  // sums must already reach end. A frame with weight 0 comes out as silence instead of a division
  // by zero.
  auto flush_until = [&](int end) -> bool {
    if (acc.flushed >= end) return true;
    const int n = end - acc.flushed;
    out_l.resize(n);
    out_r.resize(n);
    for (int j = 0; j < S; ++j) {
      for (int i = 0; i < n; ++i) {
        const float r = acc.weight[i] > 0.f ? 1.f / acc.weight[i] : 0.f;
        out_l[i] = acc.left[j][i] * r;
        out_r[i] = acc.right[j][i] * r;
      }
      if (!writers[j]->write_frames(out_l.data(), out_r.data(), static_cast<std::size_t>(n))) {
        return false;
      }
    }
    acc.weight.erase(acc.weight.begin(), acc.weight.begin() + n);
    for (int j = 0; j < S; ++j) {
      acc.left[j].erase(acc.left[j].begin(), acc.left[j].begin() + n);
      acc.right[j].erase(acc.right[j].begin(), acc.right[j].begin() + n);
    }
    acc.flushed = end;
    return true;
  };

  const float step = 1.f / static_cast<float>(K);
  int done = 0;
  for (int s = 0; s < N; s += W) {
    if (cancel && cancel(cancel_user) != 0) {
      write_error(error, error_len, "cancelled");
      return KSSTEMS_CANCELLED;
    }
    const int e = std::min(s + W, N);
    const int cstart = std::max(s - kRate, 0);
    const int cend = std::min(e + kRate, N);
    const int L = cend - cstart;
    const int lead = s - cstart;
    const int trail = cend - e;
    const int core_end = L - trail;
    // Extends the sums with zeros to the end of this window's right context. Frames left over from
    // the previous window keep their values, because the new window is added on top of them.
    const std::size_t need = static_cast<std::size_t>(cend - acc.flushed);
    if (need > acc.weight.size()) {
      acc.weight.resize(need, 0.f);
      for (int j = 0; j < S; ++j) {
        acc.left[j].resize(need, 0.f);
        acc.right[j].resize(need, 0.f);
      }
    }

    {  // run_window
      matrix audio(2, L);
      if (!read(cstart, L, audio)) {
        write_error(error, error_len, "failed to read input audio");
        return KSSTEMS_INPUT_OR_EXCEPTION;
      }
      const int m = threads_for_window(L, T);
      tensor3 y;
      if (m < 2) {
        // On the plain path a cancel is noticed whenever the inference reports progress; the
        // exception then unwinds through the model call.
        y = h.segmented(*model, audio, [&check](float, const std::string&) { check(); });
      } else {
        y = stemnet_threaded::detail::threaded_inference(
            *model, audio, m, "", [&check] { check(); },
            [&h](const demucs_model& mm, const matrix& chunk, progress_fn p) {
              return h.segmented(mm, chunk, std::move(p));
            });
      }
      // The input is no longer needed, so its memory goes before the blend.
      audio.resize(0, 0);
      const int n = std::min<int>(L, static_cast<int>(y.dimension(2)));
      const float inv_lead = lead > 0 ? 1.f / static_cast<float>(lead) : 0.f;
      const float inv_trail = trail > 0 ? 1.f / static_cast<float>(trail) : 0.f;
      // Weights rise over the left context, stay 1 over the window's own frames and fall over the
      // right context. For 1,000,000 frames at 12 s, frame 529,200 gets 44,099/44,100 from window
      // 0 and 1 from window 1; the flush divides by their sum. The outermost frame of each context
      // weighs 0 and is skipped.
      for (int t = 0; t < n; ++t) {
        float w;
        if (t < lead) {
          w = static_cast<float>(t) * inv_lead;
          if (w <= 0.f) continue;
        } else if (t < core_end) {
          w = 1.f;
        } else {
          w = static_cast<float>(L - 1 - t) * inv_trail;
          if (w <= 0.f) continue;
        }
        const int index = cstart - acc.flushed + t;
        for (int j = 0; j < S; ++j) {
          acc.left[j][index] += w * y(j, 0, t);
          acc.right[j][index] += w * y(j, 1, t);
        }
        acc.weight[index] += w;
      }
    }

    // The next window's left context starts at s + W - 44,100, so everything before that frame is
    // final. The first of the 12 s windows above releases frames 0 to 485,099.
    if (!flush_until(std::min(std::max(s + W - kRate, 0), N))) {
      write_error(error, error_len, "failed to write stem output");
      return KSSTEMS_OUTPUT_FAILED;
    }
    ++done;
    if (progress) progress(progress_user, static_cast<float>(done) * step);
  }

  // Last chance to cancel. Stopping here skips finalise, so the headers keep a data size of 0.
  if (cancel && cancel(cancel_user) != 0) {
    write_error(error, error_len, "cancelled");
    return KSSTEMS_CANCELLED;
  }
  if (!flush_until(N)) {
    write_error(error, error_len, "failed to write stem output");
    return KSSTEMS_OUTPUT_FAILED;
  }
  for (auto& w : writers) {
    if (w->failed() || !w->finalise()) {
      write_error(error, error_len, "failed to finalise stem output");
      return KSSTEMS_OUTPUT_FAILED;
    }
  }
  // Sent only after every file is closed, and exact, whereas done * step can be off by a rounding
  // error.
  if (progress) progress(progress_user, 1.0f);
  return KSSTEMS_OK;
}

}  // namespace

// Tries thread counts downwards from min(T, 16) until the chunks are long enough. For 617,400
// frames and 16 threads, 10 chunks would hold 61,740 frames each, which is too short, but 9 hold
// 68,600. The last chunk gets what rounding up leaves over, hence its own limit.
int threads_for_window(int L, int T) {
  if (T < 2) return 1;
  int m = std::min(T, 16);
  for (;;) {
    bool fits = L >= m;
    if (fits) {
      const int chunk = static_cast<int>(std::ceil(static_cast<float>(L) / static_cast<float>(m)));
      const int last = L - (m - 1) * chunk;
      fits = chunk >= 66150 && last > 33074;
    }
    if (fits) return m;
    if (m < 3) return 1;
    --m;
  }
}

hooks real_hooks() {
  return {[](const std::string& path, demucs_model& m) { return load_demucs_model(path, &m); },
          [](const demucs_model& m, const matrix& audio, progress_fn p) {
            return demucs_inference(m, audio, std::move(p));
          }};
}

std::int32_t separate_streaming(const hooks& h, const char* model_path, ksstems_read_fn read,
                                void* read_user, std::uint64_t total_frames, const char* output_dir,
                                std::int32_t threads, double segment_seconds,
                                ksstems_progress_fn progress, void* progress_user,
                                ksstems_cancel_fn cancel, void* cancel_user, char* error,
                                std::uint64_t error_len) {
  // Validation, in order; nothing is called or touched before it passes.
  // An empty folder name would put the stems in whatever the working folder happens to be.
  if (!read || !model_path || !output_dir || *output_dir == '\0' || total_frames == 0) {
    write_error(error, error_len, "invalid arguments");
    return KSSTEMS_INVALID_ARGUMENTS;
  }
  threads = std::clamp<std::int32_t>(threads, 1, 16);
  // This limit also makes the later cast of total_frames to int lossless.
  if (total_frames > kMaxFrames) {
    write_error(error, error_len, "audio is too long to separate (15 minute maximum)");
    return KSSTEMS_INVALID_ARGUMENTS;
  }
  // NaN has to be caught here, because both comparisons of the range check are false for it.
  if (!std::isfinite(segment_seconds)) {
    write_error(error, error_len, "segment length must be a finite number");
    return KSSTEMS_INVALID_ARGUMENTS;
  }
  if (segment_seconds > 0 && (segment_seconds < 1.0 || segment_seconds > 60.0)) {
    write_error(error, error_len, "segment length must be between 1 and 60 seconds");
    return KSSTEMS_INVALID_ARGUMENTS;
  }
  try {
    std::vector<float> scratch;
    // Bridges the caller's interleaved frames to a 2 x count matrix. A range past the end is
    // refused before the callback runs, and scratch keeps its capacity from one window to the
    // next.
    const read_function reader = [&](int start, int count, matrix& out) {
      if (static_cast<std::uint64_t>(start) + static_cast<std::uint64_t>(count) > total_frames) {
        return false;
      }
      scratch.resize(2 * static_cast<std::size_t>(count));
      if (read(read_user, start, count, scratch.data()) == 0) return false;
      for (int i = 0; i < count; ++i) {
        out(0, i) = scratch[2 * static_cast<std::size_t>(i)];
        out(1, i) = scratch[2 * static_cast<std::size_t>(i) + 1];
      }
      return true;
    };
    return separate_core(h, model_path, reader, static_cast<int>(total_frames), output_dir, threads,
                         segment_seconds, progress, progress_user, cancel, cancel_user, error,
                         error_len);
  } catch (const CancelledError&) {
    // CancelledError is not derived from std::exception, so it needs its own handler to be told
    // apart from unknown errors.
    write_error(error, error_len, "cancelled");
    return KSSTEMS_CANCELLED;
  } catch (const std::exception& e) {
    translate_exception(e, error, error_len);
    return KSSTEMS_INPUT_OR_EXCEPTION;
  } catch (...) {
    write_error(error, error_len, "unknown error");
    return KSSTEMS_UNKNOWN_ERROR;
  }
}

}  // namespace stemnet::streaming

extern "C" int32_t ksstems_separate_streaming(const char* model_path, ksstems_read_fn read,
                                              void* read_user, uint64_t total_frames,
                                              const char* output_dir, int32_t threads,
                                              double segment_seconds, ksstems_progress_fn progress,
                                              void* progress_user, ksstems_cancel_fn cancel,
                                              void* cancel_user, char* error, uint64_t error_len) {
  // No exception may cross the C boundary, including one thrown while the hooks are first built.
  try {
    static const stemnet::streaming::hooks real = stemnet::streaming::real_hooks();
    return stemnet::streaming::separate_streaming(
        real, model_path, read, read_user, total_frames, output_dir, threads, segment_seconds,
        progress, progress_user, cancel, cancel_user, error, error_len);
  } catch (...) {
    if (error && error_len > 0) {
      const char text[] = "unknown error";
      const std::size_t n = std::min<std::uint64_t>(sizeof text - 1, error_len - 1);
      std::memcpy(error, text, n);
      error[n] = '\0';
    }
    return KSSTEMS_UNKNOWN_ERROR;
  }
}
