/*
 * Tests the port poll on its own, without the plugin or an app. Most tests call `pass()` directly
 * and compare the collected reports with expected ones, so no thread is involved; the last test
 * starts `run()` on a thread and steps the fake clock. The fake system decides which ports exist,
 * whether their names can be read and whether clients may be created.
 */
#include "plugins/midi/port_poll.h"

#include <gtest/gtest.h>

#include "platform/core/testing/fake_clock.h"
#include "platform/core/testing/log_capture.h"
#include "platform/midi/testing/fake_midi_system.h"

namespace kestrin::midi {
namespace {

using namespace std::chrono_literals;
using kestrin::testing::FakeClock;
using kestrin::testing::LogCapture;
using testing::FakeMidiSystem;

// The report callback holds `this`, so the fixture must stay in place, and `reports` is declared
// before `poll` so that it outlives it.
struct PollFixture {
  std::shared_ptr<FakeMidiSystem> system = std::make_shared<FakeMidiSystem>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::vector<Json> reports;
  PortPoll poll{system, clock, [this](const Json& r) { reports.push_back(r); }};
};

// Uses the plugin's own `state_change`, so the comparisons cannot notice a change of shape; the
// test just below pins the shape as literal text.
Json report(std::vector<std::pair<std::string, std::string>> in,
            std::vector<std::pair<std::string, std::string>> out) {
  return state_change(in, out);
}

TEST(PortPoll, ReportShapeKeepsKeyAndPairOrder) {
  EXPECT_EQ(report({{"7", "EP-133"}, {"9", "Midi Through"}}, {}).dump(),
            R"({"inputs":[["7","EP-133"],["9","Midi Through"]],"outputs":[]})");
}

// Ids are printed as unsigned 32-bit numbers, so -5 becomes 4294967296 - 5 = 4294967291, and an id
// that cannot be read becomes "0". The second pass must give the same list although nothing
// changed.
TEST(PortPoll, ListsPortsInEnumerationOrderEveryPass) {
  PollFixture f;
  f.system->add_source("EP-133", 7);
  f.system->add_destination("EP-133", 7);
  f.system->add_source("Negative", std::uint32_t(-5));
  f.system->add_destination("Unreadable id", std::nullopt);
  f.poll.pass();
  f.clock->advance(1s);
  f.poll.pass();
  auto expected = report({{"7", "EP-133"}, {"4294967291", "Negative"}},
                         {{"7", "EP-133"}, {"0", "Unreadable id"}});
  ASSERT_EQ(f.reports.size(), 2u);
  EXPECT_EQ(f.reports[0], expected);
  EXPECT_EQ(f.reports[1], expected);
}

TEST(PortPoll, FollowsPlugAndUnplugAtTheNextPass) {
  PollFixture f;
  auto in = f.system->add_source("EP-40", 40);
  f.poll.pass();
  f.system->add_source("EP-1320", 1320);
  f.poll.pass();
  f.system->remove(in);
  f.poll.pass();
  ASSERT_EQ(f.reports.size(), 3u);
  EXPECT_EQ(f.reports[0], report({{"40", "EP-40"}}, {}));
  EXPECT_EQ(f.reports[1], report({{"40", "EP-40"}, {"1320", "EP-1320"}}, {}));
  EXPECT_EQ(f.reports[2], report({{"1320", "EP-1320"}}, {}));
}

// Source B is readable but disappears too: one bad name drops the whole input list, while the
// outputs are still reported.
TEST(PortPoll, AnUnreadableNameEmptiesOnlyItsDirectionForThatPass) {
  PollFixture f;
  auto a = f.system->add_source("A", 1);
  f.system->add_source("B", 2);
  f.system->add_destination("C", 3);
  f.system->set_name_readable(a, false);
  f.poll.pass();
  f.system->set_name_readable(a, true);
  f.poll.pass();
  ASSERT_EQ(f.reports.size(), 2u);
  EXPECT_EQ(f.reports[0], report({}, {{"3", "C"}}));
  EXPECT_EQ(f.reports[1], report({{"1", "A"}, {"2", "B"}}, {{"3", "C"}}));
}

// Refused at start: empty reports every second, attempts 1, 2, 4 … 32 and then 60 s after each
// failure, one warning for the whole outage, one line when it ends.
TEST(PortPoll, BacksOffWhileMidiIsUnavailable) {
  LogCapture logs;
  PollFixture f;
  f.system->add_source("EP-133", 7);
  f.system->refuse_clients(true);
  std::vector<int> attempts;
  int last = 0;
  for (int second = 0; second <= 250; ++second) {
    // MIDI is back at second 200, but the last failed attempt was at 183 and the next is due 60 s
    // later, so reports stay empty until 243.
    if (second == 200) f.system->refuse_clients(false);
    f.poll.pass();
    if (f.system->client_attempts() != last) attempts.push_back(second);
    last = f.system->client_attempts();
    if (second < 243) {
      ASSERT_EQ(f.reports.back(), report({}, {})) << "second " << second;
    } else {
      ASSERT_EQ(f.reports.back(), report({{"7", "EP-133"}}, {})) << "second " << second;
    }
    f.clock->advance(1s);
  }
  // The gaps are 1, 2, 4, 8, 16 and 32, then 60 each time: 63 + 60 = 123.
  EXPECT_EQ(attempts, (std::vector<int>{0, 1, 3, 7, 15, 31, 63, 123, 183, 243}));
  EXPECT_EQ(f.reports.size(), 251u);
  EXPECT_EQ(logs.messages(log::Level::kWarn),
            std::vector<std::string>{"MIDI is unavailable, reporting no ports: Failed to create "
                                     "MIDI input: MIDI support could not be initialized"});
  EXPECT_EQ(logs.messages(log::Level::kInfo), std::vector<std::string>{"MIDI is available now"});
  EXPECT_TRUE(f.poll.available());
}

TEST(PortPoll, AvailableFromTheStartLogsNothing) {
  LogCapture logs;
  PollFixture f;
  f.poll.pass();
  EXPECT_TRUE(f.poll.available());
  // Both clients belong to the poll, since nothing else here creates any.
  EXPECT_EQ(f.system->live_clients(), 2);
  EXPECT_TRUE(logs.messages(log::Level::kWarn).empty());
  EXPECT_TRUE(logs.messages(log::Level::kInfo).empty());
}

TEST(PortPoll, RunPassesOnceASecondUntilStopped) {
  PollFixture f;
  std::stop_source stop;
  std::thread runner([&] { f.poll.run(stop.get_token()); });
  // Waits until the runner is asleep, so that the advances below count towards its one-second
  // wait.
  ASSERT_TRUE(f.clock->wait_for_sleeps(1));
  f.clock->advance(999ms);
  f.clock->advance(1ms);
  ASSERT_TRUE(f.clock->wait_for_sleeps(2));
  stop.request_stop();
  runner.join();
  // Read after the join, when the runner can no longer append to the list.
  EXPECT_EQ(f.reports.size(), 2u);
}

}  // namespace
}  // namespace kestrin::midi
