/*
 * Checks the epoch helpers, the system clock and the fake clock that other tests can steer. The
 * system clock test waits on real time with generous upper bounds, so a slow machine does not fail
 * it. The fake clock tests move time by hand and can therefore expect exact readings.
 */
#include "platform/core/clock.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/testing/fake_clock.h"

namespace kestrin {
namespace {

using namespace std::chrono_literals;
using kestrin::testing::FakeClock;

TEST(Clock, EpochReadingsAreZeroBeforeTheEpoch) {
  auto before = std::chrono::system_clock::time_point(-1500ms);
  // The results are unsigned, so a time before the epoch must be clamped or it would wrap to a
  // huge number.
  EXPECT_EQ(epoch_millis(before), 0u);
  EXPECT_EQ(unix_seconds(before), 0u);
  auto after = std::chrono::system_clock::time_point(1'700'000'001'999ms);
  EXPECT_EQ(epoch_millis(after), 1'700'000'001'999u);
  EXPECT_EQ(unix_seconds(after), 1'700'000'001u);
}

TEST(SystemClock, RunsATimerAndAStopEndsASleepAtOnce) {
  auto clock = make_system_clock();
  std::mutex mu;
  std::condition_variable cv;
  int fired = 0;
  clock->run_after(1ms, [&] {
    std::lock_guard l(mu);
    ++fired;
    cv.notify_all();
  });
  {
    std::unique_lock l(mu);
    ASSERT_TRUE(cv.wait_for(l, 30s, [&] { return fired == 1; }));
  }

  // The stop is requested before the sleep starts, so an hour's sleep has to return false without
  // waiting.
  std::stop_source stop;
  stop.request_stop();
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(clock->sleep_for(1h, stop.get_token()));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST(FakeClock, TimersFireInDueOrderAsTimeAdvances) {
  FakeClock clock(1'000);
  std::vector<std::string> fired;
  clock.run_after(20ms, [&] { fired.push_back("b@" + std::to_string(clock.epoch_millis())); });
  clock.run_after(10ms, [&] { fired.push_back("a@" + std::to_string(clock.epoch_millis())); });
  clock.run_after(20ms, [&] { fired.push_back("c"); });
  // Time goes from 1000 to 1019, yet the callback reads 1010: the clock stands at each timer's due
  // time while it fires. The timers due at 1020 then run in the order they were added.
  clock.advance(19ms);
  EXPECT_EQ(fired, (std::vector<std::string>{"a@1010"}));
  EXPECT_EQ(clock.pending_timers(), 2u);
  clock.advance(1ms);
  EXPECT_EQ(fired, (std::vector<std::string>{"a@1010", "b@1020", "c"}));
  EXPECT_EQ(clock.epoch_millis(), 1'020u);
}

TEST(FakeClock, EachClockMovesAloneWhenAsked) {
  FakeClock clock(5'000);
  auto mono = clock.monotonic();
  clock.set_wall(0);
  clock.advance_wall(2s);
  EXPECT_EQ(clock.epoch_millis(), 2'000u);
  EXPECT_EQ(clock.monotonic(), mono);
  clock.advance_monotonic(3s);
  EXPECT_EQ(clock.monotonic() - mono, 3s);
  EXPECT_EQ(clock.epoch_millis(), 2'000u);
}

TEST(FakeClock, ASleepEndsWhenTimeIsAdvancedPastIt) {
  FakeClock clock;
  std::jthread sleeper([&](std::stop_token) { EXPECT_TRUE(clock.sleep_for(1s)); });
  // Without this wait the advance could come before the sleep begins, and the sleeper would wait
  // for a second that never passes.
  ASSERT_TRUE(clock.wait_for_sleeps(1));
  clock.advance(1s);
  sleeper.join();

  std::stop_source stop;
  std::jthread stopped([&] { EXPECT_FALSE(clock.sleep_for(1s, stop.get_token())); });
  // The count includes the first sleep, which has already ended, so the second sleeper is number
  // two.
  ASSERT_TRUE(clock.wait_for_sleeps(2));
  stop.request_stop();
  stopped.join();
  // A sleep cut short is recorded with the length asked for.
  EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::milliseconds>{1s, 1s}));
}

TEST(FakeClock, SleepsThatAdvanceReturnAtOnceAndMoveTime) {
  FakeClock clock(0);
  // No second thread is needed in this mode: each sleep moves the clock itself, 200 ms and 400 ms
  // making 600.
  clock.set_sleeps_advance(true);
  EXPECT_TRUE(clock.sleep_for(200ms));
  EXPECT_TRUE(clock.sleep_for(400ms));
  EXPECT_EQ(clock.epoch_millis(), 600u);
  EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::milliseconds>{200ms, 400ms}));
}

}  // namespace
}  // namespace kestrin
