#pragma once
// A separation request from check to finish: the request's checks, the claim in the job table
// (at most one live job; a cancelled one is waited for up to 3 s), the job task that picks the
// model, makes the job folder and runs the job, and the finish step that always gives the
// table entry back and clears the folder of a failed job.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/stem-engine/job.h"

namespace vantorel_stem_engine {

struct SeparateRequest {
  Path source;
  std::string job_id;
  std::optional<std::size_t> threads;
  std::optional<std::string> model;
  std::optional<double> start_seconds;
  std::optional<double> end_seconds;
};

// How long a claim waits for cancelled jobs to leave the table, and how it sleeps meanwhile.
struct ClaimTimings {
  std::chrono::milliseconds deadline{3000};
  std::chrono::milliseconds poll{25};
  std::function<void(std::chrono::milliseconds)> sleep;  // none: the thread sleeps
};

// Checks, claims and runs a separation on the calling thread. `caller_gone`, when set by the
// time the job ends, makes it clear its folder even on success.
std::expected<StemsManifest, std::string> separate(
    const EngineContext& context, const SeparateRequest& request,
    std::shared_ptr<std::atomic<bool>> caller_gone = nullptr, const ClaimTimings& timings = {},
    const InputCodecs* codecs = nullptr);

// Claims `job_id` in the table: "cancelled" when an early cancel waits for it, "busy" while a
// live job runs, while a job of the same id winds down, or after the deadline.
std::expected<JobHandle, std::string> claim_job(EngineState& state, const std::string& job_id,
                                                const ClaimTimings& timings = {});

}  // namespace vantorel_stem_engine
