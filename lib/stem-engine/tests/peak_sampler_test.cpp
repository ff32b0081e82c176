#include "lib/stem-engine/peak_sampler.h"

#include <gtest/gtest.h>

#include "platform/core/testing/fake_clock.h"

namespace vantorel_stem_engine {
namespace {

TEST(PeakSampler, KeepsTheLargestSampleOfCallerAndThread) {
  auto probe = std::make_shared<memory::fake_probe>();
  auto clock = std::make_shared<kestrin::testing::FakeClock>();
  probe->resident = 50;
  PeakSampler sampler(kPeakSampleInterval, probe, clock);
  ASSERT_TRUE(clock->wait_for_sleeps(1));  // the thread sampled, then waits one interval
  EXPECT_EQ(sampler.peak(), 50u);

  probe->resident = 300;
  clock->advance(kPeakSampleInterval);
  ASSERT_TRUE(clock->wait_for_sleeps(2));
  EXPECT_EQ(sampler.peak(), 300u);

  probe->resident = 10;  // the peak never goes down
  clock->advance(kPeakSampleInterval);
  ASSERT_TRUE(clock->wait_for_sleeps(3));
  EXPECT_EQ(sampler.peak(), 300u);
  EXPECT_EQ(clock->sleeps().front(), std::chrono::milliseconds(100));

  sampler.halt();  // cuts the wait short: no time needs to pass
  EXPECT_EQ(sampler.peak(), 300u);
}

TEST(PeakSampler, AShortRunReportsTheLargerCallerSample) {
  auto probe = std::make_shared<memory::fake_probe>();
  auto clock = std::make_shared<kestrin::testing::FakeClock>();
  probe->resident = 40;
  PeakSampler sampler(kPeakSampleInterval, probe, clock);
  probe->resident = 70;
  sampler.sample();  // the final sample, before the thread's next turn
  sampler.halt();
  EXPECT_EQ(sampler.peak(), 70u);

  probe->resident = -1;  // unreadable: samples change nothing
  PeakSampler blind(kPeakSampleInterval, probe, clock);
  blind.sample();
  blind.halt();
  EXPECT_EQ(blind.peak(), 0u);
}

}  // namespace
}  // namespace vantorel_stem_engine
