#pragma once
// How far a job has got, sent to the page as "stems://progress" (a rounded percentage that never
// goes down within a job, with the job's stage) and "stems://peaks" (waveform peaks of the stems
// so far).

#include <cstdint>
#include <string>

#include "lib/stem-engine/backend.h"
#include "lib/stem-engine/context.h"

namespace vantorel_stem_engine {

inline constexpr char kProgressEvent[] = "stems://progress";
inline constexpr char kPeaksEvent[] = "stems://peaks";

// One job's progress; used by one thread at a time.
class ProgressEmitter {
 public:
  ProgressEmitter(EngineContext context, std::string job_id)
      : context_(std::move(context)), job_id_(std::move(job_id)) {}

  // Clamps to 0..100 (NaN is 0), rounds half away from zero, and sends unless neither the stage
  // changed nor the percentage rose. The percentage sent is never below the last one.
  void emit(const std::string& stage, float pct);

  // The sink a backend reports its fraction to: "separating" at 5 + 92 × the clamped fraction.
  ProgressSink separating_sink();

 private:
  EngineContext context_;
  std::string job_id_;
  std::string last_stage_;
  std::uint32_t last_pct_ = 0;
};

kestrin::Json peaks_payload(const std::string& job_id, const StemPeaks& peaks);

// The sink a backend hands peaks to: one "stems://peaks" event per block.
std::function<void(const StemPeaks&)> peaks_sink(EngineContext context, std::string job_id);

}  // namespace vantorel_stem_engine
