#pragma once
// The separation backend that runs the network inside the application's process.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "inference/ksstems.h"
#include "lib/stem-engine/backend.h"
#include "lib/stem-engine/memory.h"

namespace vantorel_stem_inprocess {

// The flat separation function's signature; ksstems_separate_streaming outside tests.
using flat_function = std::function<std::int32_t(
    const char*, ksstems_read_fn, void*, std::uint64_t, const char*, std::int32_t, double,
    ksstems_progress_fn, void*, ksstems_cancel_fn, void*, char*, std::uint64_t)>;

namespace inprocess {

// Worker threads that fit the free memory: 4.2, 7.6, 10.1 and 12.6 GB (each plus 256 MiB) for
// 1 to 4 workers, one more per full 2.8 GB beyond that; the request when memory is unknown.
std::size_t threads_for_available(std::optional<std::uint64_t> available, std::size_t requested);

// The thread ceiling the engine gives this backend: the memory rule for half the installed
// memory and a request of 4, at most half the processors, between 1 and 4.
std::size_t thread_ceiling(const vantorel_stem_engine::memory::probe& probe);

class InProcessEngine : public vantorel_stem_engine::PreparedAudioBackend {
 public:
  explicit InProcessEngine(vantorel_stem_engine::BackendPolicy policy);
  // Tests replace the memory reading and the flat function.
  InProcessEngine(vantorel_stem_engine::BackendPolicy policy,
                  std::shared_ptr<const vantorel_stem_engine::memory::probe> probe,
                  flat_function separate_fn);

  vantorel_stem_engine::BackendResult separate(
      vantorel_stem_engine::SeparationRequest& request,
      vantorel_stem_engine::ProgressSink progress) const override;
  std::string name() const override { return "in-process"; }
  std::optional<vantorel_stem_engine::BackendPolicy> policy() const override { return policy_; }
  std::optional<vantorel_stem_engine::BackendPolicy> policy_for(
      vantorel_stem_engine::ModelFormat) const override {
    return policy_;
  }
  bool supports_format(vantorel_stem_engine::ModelFormat format) const override {
    return format == vantorel_stem_engine::ModelFormat::ggml;
  }
  vantorel_stem_engine::BackendResult preflight(vantorel_stem_engine::ModelFormat) const override;

 private:
  vantorel_stem_engine::BackendPolicy policy_;
  std::shared_ptr<const vantorel_stem_engine::memory::probe> probe_;
  flat_function separate_fn_;
};

}  // namespace inprocess
}  // namespace vantorel_stem_inprocess
