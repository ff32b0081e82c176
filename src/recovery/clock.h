#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace kestrin::recovery {

// The clocks launch recovery reads, and its one wait (between quarantine retries), injectable so
// tests move time instead of waiting.
class RecoveryClock {
 public:
  virtual ~RecoveryClock() = default;
  virtual std::chrono::steady_clock::time_point monotonic() = 0;
  // Whole seconds since the Unix epoch; 0 when the clock reads earlier.
  virtual std::uint64_t unix_seconds() = 0;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
};

std::shared_ptr<RecoveryClock> make_system_recovery_clock();

}  // namespace kestrin::recovery
