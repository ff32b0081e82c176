#pragma once
// A backend that writes the four stems of a 4-stem model (2,000 bytes each) and can be told to
// fail, throw, report a memory fallback or hold until released, for the job tests.

#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>

#include "lib/stem-engine/backend.h"

namespace vantorel_stem_engine::testing {

class StemWriter : public PreparedAudioBackend {
 public:
  BackendResult separate(SeparationRequest& request, ProgressSink progress) const override {
    {
      std::unique_lock lock(mu_);
      ++entered_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return !hold_; });
    }
    if (throws) throw std::runtime_error("network exploded");
    if (!result) return result;
    for (const char* name :
         {"target_0_drums.wav", "target_1_bass.wav", "target_2_other.wav", "target_3_vocals.wav"}) {
      std::ofstream(request.output_dir / name, std::ios::binary) << std::string(stem_bytes, 'x');
    }
    if (progress) progress(0.5f);
    request.memory_fallback = fallback;
    if (after) after();
    return {};
  }
  std::string name() const override { return "writer"; }
  std::optional<BackendPolicy> policy() const override { return policy_for(ModelFormat::ggml); }
  std::optional<BackendPolicy> policy_for(ModelFormat) const override {
    return BackendPolicy{12.0, 2, 4};
  }
  bool supports_format(ModelFormat f) const override { return f == ModelFormat::ggml; }
  BackendResult preflight(ModelFormat) const override { return preflight_result; }

  // Holds every separation at its start until release().
  void hold() {
    std::lock_guard lock(mu_);
    hold_ = true;
  }
  void release() {
    std::lock_guard lock(mu_);
    hold_ = false;
    cv_.notify_all();
  }
  // Waits until `n` separations have started.
  void wait_entered(int n) const {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return entered_ >= n; });
  }

  BackendResult result;
  BackendResult preflight_result;
  bool throws = false;
  std::size_t stem_bytes = 2000;
  std::optional<MemoryFallback> fallback;
  std::function<void()> after;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable int entered_ = 0;
  bool hold_ = false;
};

}  // namespace vantorel_stem_engine::testing
