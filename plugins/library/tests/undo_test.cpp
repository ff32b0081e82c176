#include <gtest/gtest.h>

#include "plugins/library/tests/harness.h"
#include "plugins/library/undo.h"

namespace kestrin::library_plugin {
namespace {

using namespace std::chrono_literals;
using testing::FakeMonotonic;

TEST(UndoTickets, ATokenIsGoodOnceForItsEntryWithinTheWindow) {
  FakeMonotonic mono;
  UndoTickets t(10s, mono.clock());
  const std::string token = t.issue("entry-a");
  EXPECT_EQ(token.size(), 36u);
  EXPECT_FALSE(t.take(token, "entry-b"));  // another entry: refused, kept
  mono.advance(10s);                       // exactly the window: still good
  auto issued = t.take(token, "entry-a");
  ASSERT_TRUE(issued);
  EXPECT_FALSE(t.take(token, "entry-a"));  // used up
}

TEST(UndoTickets, ExpiredTicketsAreRefusedAndDroppedAtTheNextIssue) {
  FakeMonotonic mono;
  UndoTickets t(10s, mono.clock());
  const std::string old = t.issue("a");
  mono.advance(10500ms);
  EXPECT_FALSE(t.take(old, "a"));
  EXPECT_EQ(t.size(), 1u);  // refused, still stored
  (void)t.issue("b");
  EXPECT_EQ(t.size(), 1u);  // the expired one went
}

TEST(UndoTickets, AGivenBackTicketKeepsItsFirstIssueInstant) {
  FakeMonotonic mono;
  UndoTickets t(10s, mono.clock());
  const std::string token = t.issue("a");
  mono.advance(6s);
  auto issued = t.take(token, "a");
  ASSERT_TRUE(issued);
  t.give_back(token, "a", *issued);
  mono.advance(3s);  // 9 s after the issue
  issued = t.take(token, "a");
  ASSERT_TRUE(issued);
  t.give_back(token, "a", *issued);
  mono.advance(2s);  // 11 s after the issue: the window did not grow
  EXPECT_FALSE(t.take(token, "a"));
  EXPECT_FALSE(t.within_window(*issued));
}

}  // namespace
}  // namespace kestrin::library_plugin
