#include "lib/library/shared_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "tests/pools.h"

namespace kestrin::library {
namespace {

using namespace testing;

TEST(SharedWork, EveryItemRunsOnceWhateverThePoolDoes) {
  TestPools pools;
  for (const auto& [name, pool] : pools.all()) {
    for (std::size_t count : {0u, 1u, 2u, 1000u}) {
      SCOPED_TRACE(name + ", " + std::to_string(count) + " items");
      std::vector<std::atomic<int>> calls(count);
      for_each_shared(pool, 3, count, [&](std::size_t i) { ++calls[i]; });
      // Helpers that start after the call has returned find nothing left to take.
      pools.run_late();
      for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(calls[i].load(), 1) << i;
    }
  }
}

TEST(SharedWork, TheFirstFailureIsRethrownAndTheRestSkipped) {
  TestPools pools;
  for (const auto& [name, pool] : pools.all()) {
    SCOPED_TRACE(name);
    std::vector<std::atomic<int>> calls(10'000);
    try {
      for_each_shared(pool, 3, calls.size(), [&](std::size_t i) {
        ++calls[i];
        if (i == 5) throw std::runtime_error("item 5");
      });
      ADD_FAILURE();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "item 5");
    }
    pools.run_late();
    int total = 0;
    for (const auto& c : calls) {
      EXPECT_LE(c.load(), 1);
      total += c.load();
    }
    // With the caller working alone the failure is seen before item 6 is taken. Real threads may
    // take any number of items before the failure is recorded, so there only "at most once" holds.
    if (name != "threads") EXPECT_EQ(total, 6);
  }
}

TEST(SharedWork, TheSideTaskRunsOnceAndTheMainFailureComesFirst) {
  TestPools pools;
  for (const auto& [name, pool] : pools.all()) {
    SCOPED_TRACE(name);
    std::atomic<int> main_runs = 0, side_runs = 0;
    run_beside(
        pool, [&] { ++main_runs; }, [&] { ++side_runs; });
    pools.run_late();
    EXPECT_EQ(main_runs.load(), 1);
    EXPECT_EQ(side_runs.load(), 1);

    struct Case {
      bool main_fails, side_fails;
      const char* expected;
    };
    for (const Case c :
         {Case{true, true, "main"}, Case{false, true, "side"}, Case{true, false, "main"}}) {
      try {
        run_beside(
            pool,
            [&] {
              if (c.main_fails) throw std::runtime_error("main");
            },
            [&] {
              if (c.side_fails) throw std::runtime_error("side");
            });
        ADD_FAILURE();
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), c.expected);
      }
      pools.run_late();
    }
  }
}

}  // namespace
}  // namespace kestrin::library
