#pragma once
// The external separation program: started with an argument list (never through a shell), its
// progress read from standard output, the end of its standard error kept for messages, and
// stopped when it stalls, lingers after its output ends, or the job is cancelled.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/stem-engine/context.h"
#include "lib/stem-engine/progress.h"

namespace vantorel_stem_engine {

inline constexpr std::size_t kStderrTailBytes = 8192;
inline constexpr std::size_t kMaxLineBytes = 65536;

// The waits of a run; tests shorten them.
struct SidecarTimings {
  std::chrono::milliseconds watchdog_tick{5000};
  std::chrono::milliseconds stall{300000};
  std::chrono::milliseconds exit_deadline{60000};
  std::chrono::milliseconds exit_poll{50};
};

// The progress table of one run: raises a thread's entry from "[THREAD i] … (p%)" lines.
class SidecarProgress {
 public:
  explicit SidecarProgress(std::size_t threads) : entries_(threads, 0.0f) {}
  // The overall percentage (5..97) when the line was a progress line, else none.
  std::optional<float> take_line(std::string_view line);

 private:
  std::vector<float> entries_;
};

// Appends `line` to `tail` and keeps at most the last `cap` bytes, cut at a character boundary.
void append_tail(std::string& tail, std::string_view line, std::size_t cap = kStderrTailBytes);

struct SidecarRun {
  Path program;
  Path model;
  Path input;
  Path job_dir;
  std::size_t threads = 1;
};

// The error-output tail on success, else the failure text ("cancelled" when stopped by cancel).
std::expected<std::string, std::string> run_sidecar(const SidecarRun& run,
                                                    ProgressEmitter& progress,
                                                    const std::shared_ptr<ChildSlot>& child,
                                                    const std::atomic<bool>& cancel,
                                                    const SidecarTimings& timings = {});

}  // namespace vantorel_stem_engine
