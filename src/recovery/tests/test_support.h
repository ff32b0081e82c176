#pragma once

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/log.h"
#include "platform/core/testing/fake_clock.h"
#include "platform/core/testing/log_capture.h"
#include "platform/core/testing/temp_dir.h"

namespace kestrin::recovery::testing {

using kestrin::testing::FakeClock;
using kestrin::testing::LogCapture;
using kestrin::testing::slurp;
using kestrin::testing::spit;
using kestrin::testing::TempDir;

// The ladder waits between retries on the caller's thread: there a sleep moves the fake clock
// and returns.
inline std::shared_ptr<FakeClock> recovery_clock() {
  auto clock = std::make_shared<FakeClock>();
  clock->set_sleeps_advance(true);
  return clock;
}

}  // namespace kestrin::recovery::testing
