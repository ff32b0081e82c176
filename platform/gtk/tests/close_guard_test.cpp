#include "platform/gtk/close_guard.h"

#include <gtest/gtest.h>

namespace kestrin::gtk {
namespace {

using A = CloseGuard::Action;

TEST(CloseGuard, PageWithoutSubscriberOrUnreachableClosesAtOnce) {
  for (std::optional<int> handlers : {std::optional<int>(0), std::optional<int>()}) {
    CloseGuard g;
    ASSERT_EQ(g.request(), A::kDeliver);
    EXPECT_EQ(g.delivered(g.ticket(), handlers), A::kClose);
    EXPECT_FALSE(g.pending());
  }
}

TEST(CloseGuard, PageHoldingTheRequestDecides) {
  CloseGuard g;
  ASSERT_EQ(g.request(), A::kDeliver);
  auto first = g.ticket();
  EXPECT_EQ(g.delivered(first, 1), A::kNothing);
  EXPECT_TRUE(g.pending());
  EXPECT_EQ(g.request(), A::kNothing);  // a second click while the page flushes
  EXPECT_TRUE(g.cancel());              // the page keeps the window
  EXPECT_EQ(g.timed_out(first), A::kNothing);
  EXPECT_FALSE(g.cancel());

  ASSERT_EQ(g.request(), A::kDeliver);  // a later request starts over
  EXPECT_NE(g.ticket(), first);
  EXPECT_EQ(g.delivered(first, 0), A::kNothing);  // a stale answer changes nothing
  EXPECT_EQ(g.timed_out(first), A::kNothing);
  EXPECT_EQ(g.timed_out(g.ticket()), A::kClose);  // no answer in time: close anyway
}

TEST(CloseGuard, HungPageClosesWhenTheTimerEnds) {
  CloseGuard g;
  ASSERT_EQ(g.request(), A::kDeliver);
  EXPECT_EQ(g.timed_out(g.ticket()), A::kClose);
  EXPECT_EQ(g.delivered(g.ticket(), 1), A::kNothing);  // its late answer is ignored
}

}  // namespace
}  // namespace kestrin::gtk
