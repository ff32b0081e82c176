/*
 * Turns a job's raw progress into page events: the sink handed to a backend maps its fraction onto
 * 5 to 97 percent and passes it to emit, which drops repeats, while peaks go out unfiltered
 * through a sink of their own.
 */
#include "lib/stem-engine/progress.h"

#include <algorithm>
#include <cmath>

namespace vantorel_stem_engine {

void ProgressEmitter::emit(const std::string& stage, float pct) {
  const double clamped = std::isnan(pct) ? 0.0 : std::clamp(static_cast<double>(pct), 0.0, 100.0);
  const auto p = static_cast<std::uint32_t>(std::round(clamped));  // halves away from zero
  // A new stage with a lower percentage is still sent, but with the old number: after 40 in one
  // stage, 10 in the next goes out as 40.
  if (p <= last_pct_ && stage == last_stage_) return;
  last_pct_ = std::max(last_pct_, p);
  last_stage_ = stage;
  context_.emit(kProgressEvent,
                kestrin::Json{{"job_id", job_id_}, {"pct", last_pct_}, {"stage", last_stage_}});
}

ProgressSink ProgressEmitter::separating_sink() {
  // The sink holds a bare `this`, so the emitter must outlive it.
  return [this](float fraction) {
    const float f = std::isnan(fraction) ? 0.0f : std::clamp(fraction, 0.0f, 1.0f);
    emit("separating", 5.0f + 92.0f * f);
  };
}

kestrin::Json peaks_payload(const std::string& job_id, const StemPeaks& peaks) {
  return kestrin::Json{{"job_id", job_id},
                       {"from_s", peaks.from_s},
                       {"to_s", peaks.to_s},
                       {"peaks",
                        {{"drums", peaks.drums},
                         {"bass", peaks.bass},
                         {"vocals", peaks.vocals},
                         {"other", peaks.other}}}};
}

std::function<void(const StemPeaks&)> peaks_sink(EngineContext context, std::string job_id) {
  return [context = std::move(context), job_id = std::move(job_id)](const StemPeaks& peaks) {
    context.emit(kPeaksEvent, peaks_payload(job_id, peaks));
  };
}

}  // namespace vantorel_stem_engine
