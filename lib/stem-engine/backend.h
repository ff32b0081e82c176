#pragma once
// What the stem separation engine and a separation backend share: the backend interface, its
// policy, the request a job hands to it and the memory fallback it may report. Defined once here;
// the engine's dispatch and jobs use these types as they stand.

#include <atomic>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vantorel_stem_engine {

enum class ModelFormat { ggml, onnx };

inline const char* to_string(ModelFormat f) {
  return f == ModelFormat::ggml ? "ggml" : "onnx";
}

// How a backend wants to be driven.
struct BackendPolicy {
  std::optional<double> segment_seconds;  // window length; none: the backend decides
  std::size_t default_threads = 1;        // for a job that asks for none
  std::size_t max_threads = 1;            // at least 1
};

struct FewerThreads {
  std::size_t requested = 0;
  std::size_t used = 0;
  bool operator==(const FewerThreads&) const = default;
};
struct LeanProfile {
  bool operator==(const LeanProfile&) const = default;
};
// What a backend did to fit a job into the free memory ("fewer_threads" / "lean_profile").
using MemoryFallback = std::variant<FewerThreads, LeanProfile>;

// A block of waveform peaks for the four main stems over from_s .. to_s seconds of the source.
struct StemPeaks {
  std::vector<float> drums, bass, vocals, other;
  double from_s = 0;
  double to_s = 0;
};

// Valid for the duration of one separate call.
struct SeparationRequest {
  std::optional<BackendPolicy> policy;  // policy_for of the model's format
  std::filesystem::path model_path;
  std::filesystem::path input_path;  // input.wav: 16-bit PCM, 44,100 Hz, stereo
  std::filesystem::path output_dir;  // the job folder, which receives the stems
  std::shared_ptr<std::atomic<bool>> cancel_flag;
  std::optional<MemoryFallback> memory_fallback;  // empty on entry; the backend may fill it
  std::size_t threads = 1;
  std::function<void(const StemPeaks&)> on_peaks;
};

using ProgressSink = std::function<void(float)>;
using BackendResult = std::expected<void, std::string>;

// A separation backend. Every operation may be called from any thread.
class PreparedAudioBackend {
 public:
  virtual ~PreparedAudioBackend() = default;
  virtual BackendResult separate(SeparationRequest& request, ProgressSink progress) const = 0;
  virtual std::string name() const = 0;
  virtual std::optional<BackendPolicy> policy() const = 0;
  virtual std::optional<BackendPolicy> policy_for(ModelFormat format) const = 0;
  virtual bool supports_format(ModelFormat format) const = 0;
  virtual BackendResult preflight(ModelFormat format) const = 0;
};

}  // namespace vantorel_stem_engine
