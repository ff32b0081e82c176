/*
 * Backs RecoveryClock with the system's clocks and a real thread sleep.
 */
#include "src/recovery/clock.h"

#include <thread>

namespace kestrin::recovery {
namespace {

class SystemRecoveryClock final : public RecoveryClock {
 public:
  std::chrono::steady_clock::time_point monotonic() override {
    // Steady time never jumps when the wall clock is set, so differences between two readings stay
    // meaningful.
    return std::chrono::steady_clock::now();
  }
  std::uint64_t unix_seconds() override {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
    // Without the check, a negative count would wrap to a huge unsigned number.
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
  }
  void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

std::shared_ptr<RecoveryClock> make_system_recovery_clock() {
  return std::make_shared<SystemRecoveryClock>();
}

}  // namespace kestrin::recovery
