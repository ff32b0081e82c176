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

TEST(SharedWork, OverlappedStepsStopAtTheFirstFailureWhenTheyRunInOrder) {
  TestPools pools;
  for (const auto& [name, pool] : pools.all()) {
    SCOPED_TRACE(name);
    struct Case {
      bool first_fails, then_fails;
      const char* expected;  // "": no failure
    };
    for (const Case c : {Case{false, false, ""}, Case{true, true, "first"},
                         Case{false, true, "then"}, Case{true, false, "first"}}) {
      std::atomic<int> first_runs = 0, then_runs = 0;
      std::string failure;
      try {
        run_overlapped(
            pool,
            [&] {
              ++first_runs;
              if (c.first_fails) throw std::runtime_error("first");
            },
            [&] {
              ++then_runs;
              if (c.then_fails) throw std::runtime_error("then");
            });
      } catch (const std::runtime_error& e) {
        failure = e.what();
      }
      // Both have ended when the call returns: a late helper finds nothing left to run.
      const int then_at_return = then_runs.load();
      pools.run_late();
      EXPECT_EQ(then_runs.load(), then_at_return);
      EXPECT_EQ(first_runs.load(), 1);
      EXPECT_EQ(failure, c.expected);
      if (!c.first_fails) {
        EXPECT_EQ(then_runs.load(), 1);
      } else if (name == "threads") {
        EXPECT_LE(then_runs.load(), 1);  // a helper may have started it before the failure
      } else {
        EXPECT_EQ(then_runs.load(), 0);  // in order, the failure comes first
      }
    }
  }
}

}  // namespace
}  // namespace kestrin::library
