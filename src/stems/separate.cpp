/*
 * Runs one stem split for the page and measures it. The arguments are read first and the caller
 * fills in the checked path; then the engine runs the job while a sampler follows resident memory.
 * A successful split is recorded for reopening and answered with the engine's manifest plus the
 * measurement. A failure comes back as coded JSON and records nothing.
 */
#include "src/stems/separate.h"

#include <fmt/format.h>

#include "lib/stem-engine/errors.h"
#include "lib/stem-engine/peak_sampler.h"
#include "lib/stem-engine/separate.h"
#include "platform/core/log.h"
#include "src/stems/engine.h"

namespace kestrin::stems {

namespace vse = vantorel_stem_engine;

// Leaves `source` empty: only the page's own text is read, into `source_path`. The split works
// from `source`, so the caller must set it to the checked path before calling separate_measured.
SeparateArgs read_separate_args(const Args& args) {
  SeparateArgs a;
  a.source_path = args.required<std::string>("sourcePath");
  a.job_id = args.required<std::string>("jobId");
  a.threads = args.optional<std::uint32_t>("threads");
  a.model = args.optional<std::string>("model");
  a.start_seconds = args.optional<double>("startSeconds");
  a.end_seconds = args.optional<double>("endSeconds");
  a.display_name = args.optional<std::string>("displayName");
  a.bit_depth = args.optional<std::uint16_t>("bitDepth");
  return a;
}

std::expected<Json, Json> separate_measured(AppContext& app, const Env& env,
                                            const SeparateArgs& args) {
  const auto fail = [](const std::string& text) {
    return std::unexpected(vse::stems_command_error(text));
  };
  auto c = context(app, env);
  if (!c) return std::unexpected(vse::stems_command_error("io", c.error()));
  vse::SeparateRequest request;
  request.source = args.source;
  request.job_id = args.job_id;
  if (args.threads) request.threads = *args.threads;
  request.model = args.model;
  request.start_seconds = args.start_seconds;
  request.end_seconds = args.end_seconds;

  const vse::StemsRuntime runtime = app.state<vse::StemsRuntime>();
  const auto started = env.clock->monotonic();
  vse::PeakSampler sampler(vse::kPeakSampleInterval, env.probe, env.clock);
  auto outcome = vse::separate(*c, request, nullptr, {}, env.codecs.get());
  // Taken before the last sample and the halt, so stopping the sampler is not counted as split
  // time.
  const auto elapsed = env.clock->monotonic() - started;
  sampler.sample();
  sampler.halt();
  const auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  // Logged before the outcome is checked, so a failed run leaves its time and peak too.
  log::info(kLogTarget, "Stem separation {}: {:.1f} s, peak resident {} MB, {}",
            outcome ? "finished" : "failed", static_cast<double>(elapsed_ms) / 1000.0,
            sampler.peak() / 1048576, vse::debug_text(runtime));
  if (!outcome) return fail(outcome.error());

  vse::SplitRecordInputs record;
  record.job_id = request.job_id;
  // The display name goes only into the record; the reply keeps the engine's own source name.
  record.source_name = args.display_name.value_or(outcome->source_name);
  record.model = outcome->model;
  record.duration_seconds = outcome->duration_seconds;
  record.bit_depth = args.bit_depth;
  record.stems = outcome->stems;
  record.budget = current_budget(app, env);
  record.now = env.clock->wall();
  vse::record_split(*c, record);

  Json reply = vse::to_json(*outcome);
  reply["measurement"] = Json{{"elapsedMs", elapsed_ms},
                              {"peakResidentBytes", sampler.peak()},
                              {"runtime", vse::to_json(runtime)}};
  return reply;
}

}  // namespace kestrin::stems
