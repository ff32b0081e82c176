/*
 * Runs the MIDI plugin inside a test application, against a fake MIDI system and a fake clock, and
 * checks what a page would see. A Harness starts the app and waits for the first poll pass; a test
 * then adds ports, calls commands by name, injects incoming bytes and advances the clock. Results
 * are read back from the recorded events, the bytes the fake system was sent, and the connection
 * counts in the plugin's state. The last test swaps in the ALSA system and is skipped where a
 * sequencer device exists.
 */
#include "plugins/midi/midi_plugin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>

#include "platform/core/testing/fake_clock.h"
#include "platform/core/testing/log_capture.h"
#include "platform/core/testing/test_app.h"
#include "platform/midi/alsa_midi_system.h"
#include "platform/midi/testing/fake_midi_system.h"
#include "plugins/midi/midi_state.h"

namespace kestrin::midi {
namespace {

using namespace std::chrono_literals;
using kestrin::testing::FakeClock;
using kestrin::testing::LogCapture;
using kestrin::testing::TestApp;
using testing::FakeMidiSystem;
using Bytes = std::vector<std::uint8_t>;

// Epoch milliseconds at which the fake clock starts. Expected times are offsets from it: after
// advancing 5 ms, a message is stamped 1700000000005.
constexpr std::uint64_t kNow = 1'700'000'000'000;

// Every event the application emits, with a way to wait for one.
class EventLog {
 public:
  explicit EventLog(EventBus& bus) : bus_(bus) {
    // The sink holds `this`, so the log has to stay at one address and unregister before its
    // members go away.
    id_ = bus_.add_sink([this](const std::string&, const std::string& name, const Json& payload) {
      std::lock_guard lock(mu_);
      events_.emplace_back(name, payload);
      cv_.notify_all();
    });
  }
  ~EventLog() { bus_.remove_sink(id_); }

  // Returns copies in emission order, so a test can examine them without the lock while further
  // events arrive.
  std::vector<Json> payloads(std::string_view name) const {
    std::lock_guard lock(mu_);
    std::vector<Json> out;
    for (const auto& [n, p] : events_) {
      if (n == name) out.push_back(p);
    }
    return out;
  }

 private:
  EventBus& bus_;
  int id_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, Json>> events_;
};

// Member order matters here: `system` and `clock` are initialized before `app`, whose builder
// takes both, and `events` comes last because it attaches to the running app's bus. Destruction
// runs in reverse, so the sink is removed while the bus still exists.
struct Harness {
  std::shared_ptr<FakeMidiSystem> system;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(kNow);
  TestApp app;
  EventLog events;

  explicit Harness(std::shared_ptr<FakeMidiSystem> s = std::make_shared<FakeMidiSystem>())
      : system(std::move(s)), app(builder(system, clock)), events(app.app->context().events()) {
    // The fake system takes its message times from the same clock, which is what makes the stamps
    // in the events predictable. The lambda holds its own shared pointer, so the clock outlives
    // the harness if the system does.
    system->set_clock([c = clock] { return c->epoch_millis(); });
    // The poll's first pass (which makes its probe clients) is over before a test begins.
    EXPECT_TRUE(clock->wait_for_sleeps(1));
  }

  // Static because it runs while `app` is still being initialized, and because the ALSA test uses
  // it with a different system and no Harness.
  static Builder builder(std::shared_ptr<MidiSystem> system, std::shared_ptr<Clock> clock) {
    Builder b(AppIdentity{"Kestrin", "1.9.0", "app.kestrin.desktop"},
              kestrin::testing::temp_folders());
    b.plugin(init(std::move(system), std::move(clock)));
    PermissionSet permissions;
    // Granting from `kCommandNames` means a command added to that list is granted here without an
    // edit.
    for (auto name : kCommandNames) permissions.grant("midi", std::string(name));
    b.permissions(std::move(permissions));
    return b;
  }

  Response call(std::string_view command, Json args) {
    return app.call("plugin:midi|" + std::string(command), std::move(args));
  }
  Json id_args(const std::string& id) { return Json{{"id", id}}; }
  // A null timestamp, the default, means send now; otherwise it is epoch milliseconds as decimal
  // text.
  Response send(const std::string& id, Bytes msg, Json timestamp = nullptr) {
    return call("output_send", Json{{"id", id}, {"msg", msg}, {"timestamp", timestamp}});
  }
  MidiState& state() { return app.app->context().state<MidiState>(); }
  std::vector<Bytes> sent_bytes() const {
    std::vector<Bytes> out;
    for (const auto& s : system->sent()) out.push_back(s.bytes);
    return out;
  }
  // Each payload is an array of port id, time in milliseconds as text, and the bytes as numbers.
  std::vector<Json> messages() const { return events.payloads(kMidiMessageEvent); }
};

// A command that succeeds without a result answers JSON null, so both the flag and the value are
// checked.
void expect_ok(const Response& r) {
  EXPECT_FALSE(r.is_error()) << r.value().dump();
  EXPECT_EQ(r.value(), Json(nullptr));
}
void expect_error(const Response& r, const std::string& text) {
  EXPECT_TRUE(r.is_error());
  EXPECT_EQ(r.value(), Json(text));
}

TEST(MidiPlugin, IsNamedMidiAndCarriesTheBridgeScript) {
  auto p = init(std::make_shared<FakeMidiSystem>(), std::make_shared<FakeClock>());
  EXPECT_EQ(p.name, "midi");
  EXPECT_EQ(p.init_scripts, std::vector<std::string>{"/midi-bridge.js"});
  // The whole list is compared, so adding, removing or renaming a command fails here.
  EXPECT_EQ(p.commands.names(),
            (std::vector<std::string>{"close_input", "close_output", "open_input", "open_output",
                                      "output_send"}));
}

TEST(MidiPlugin, ASecondOpenKeepsOneConnectionAndOneEventPerMessage) {
  Harness h;
  auto src = h.system->add_source("EP-133", 7);
  expect_ok(h.call("open_input", h.id_args("7")));
  // Counted after the first open, so the poll's own clients are included and the second open must
  // add none.
  int clients = h.system->live_clients();
  expect_ok(h.call("open_input", h.id_args("7")));
  EXPECT_EQ(h.system->live_clients(), clients);
  EXPECT_EQ(h.state().open_input_count(), 1u);
  // One injected message has to give one event; a second subscription to the same source would
  // deliver it twice. The byte 0x90 appears as 144 in the JSON.
  h.system->inject(src, Bytes{0x90, 60, 100});
  auto got = h.messages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].dump(), R"(["7","1700000000000",[144,60,100]])");
}

// The 11 bytes arrive as pieces of 3, 6 and 2. Nothing is emitted until the piece holding the
// closing 0xF7, and the event carries that piece's time: the first two come at kNow, the last 5 ms
// later, so the stamp ends in 005.
TEST(MidiPlugin, DeliversASplitSystemExclusiveMessageWhole) {
  Harness h;
  auto src = h.system->add_source("EP-133", 7);
  expect_ok(h.call("open_input", h.id_args("7")));
  Bytes reply = {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x00, 0x20, 0x76, 0x01, 0x02, 0xF7};
  h.system->inject(src, Bytes(reply.begin(), reply.begin() + 3));
  h.system->inject(src, Bytes(reply.begin() + 3, reply.begin() + 9));
  EXPECT_TRUE(h.messages().empty());
  h.clock->advance(5ms);
  h.system->inject(src, Bytes(reply.begin() + 9, reply.end()));
  auto got = h.messages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0][0], "7");
  EXPECT_EQ(got[0][1], "1700000000005");
  EXPECT_EQ(got[0][2].get<Bytes>(), reply);
}

TEST(MidiPlugin, ClosingWhatIsNotOpenAnswersNull) {
  Harness h;
  // No port with this id exists either, so closing needs neither a connection nor a port.
  expect_ok(h.call("close_input", h.id_args("5")));
  expect_ok(h.call("close_output", h.id_args("5")));
}

TEST(MidiPlugin, OneIdAsInputAndOutputGivesIndependentConnections) {
  Harness h;
  auto src = h.system->add_source("EP-133", 7);
  h.system->add_destination("EP-133", 7);
  expect_ok(h.call("open_input", h.id_args("7")));
  expect_ok(h.call("open_output", h.id_args("7")));
  expect_ok(h.call("close_input", h.id_args("7")));
  // Only the input was closed, so the output under the same id still sends, while the byte
  // injected next reaches nobody.
  expect_ok(h.send("7", {0xB0, 7, 100}));
  h.system->inject(src, Bytes{0xF8});
  EXPECT_TRUE(h.messages().empty());
  expect_ok(h.call("open_input", h.id_args("7")));
  expect_ok(h.call("close_output", h.id_args("7")));
  h.system->inject(src, Bytes{0xF8});
  EXPECT_EQ(h.messages().size(), 1u);
  expect_error(h.send("7", {0xF8}), "Failed to find output connection by name '7'");
  // Still just the first send: the refused one after `close_output` left no bytes behind.
  EXPECT_EQ(h.sent_bytes(), std::vector<Bytes>{Bytes({0xB0, 7, 100})});
}

TEST(MidiPlugin, RefusalsOfOpeningLeaveNothingBehind) {
  struct Case {
    const char* command;
    FakeMidiSystem::Step failing;  // kWatch stands for "nothing fails"
    bool refuse_clients;
    const char* id;
    std::string error;
  };
  const Case cases[] = {
      {"open_input", FakeMidiSystem::Step::kWatch, false, "42", "Failed to find port by id '42'"},
      {"open_output", FakeMidiSystem::Step::kWatch, false, "42", "Failed to find port by id '42'"},
      {"open_input", FakeMidiSystem::Step::kWatch, true, "7",
       "Failed to create MIDI input: MIDI support could not be initialized"},
      {"open_output", FakeMidiSystem::Step::kWatch, true, "7",
       "Failed to create MIDI output: MIDI support could not be initialized"},
      {"open_input", FakeMidiSystem::Step::kInputPort, false, "7",
       "Failed to open MIDI input to id '7': error creating MIDI input port"},
      {"open_input", FakeMidiSystem::Step::kConnect, false, "7",
       "Failed to open MIDI input to id '7': error connecting MIDI input port"},
      {"open_output", FakeMidiSystem::Step::kOutputPort, false, "7",
       "Failed to open MIDI output to id '7': error creating MIDI output port"},
  };
  for (const auto& c : cases) {
    // A fresh harness for each case keeps one case's failure setting from reaching the next.
    Harness h;
    h.system->add_source("EP-133", 7);
    h.system->add_destination("EP-133", 7);
    // The poll holds clients of its own, so leaks are measured against this baseline and not
    // against zero.
    int clients = h.system->live_clients();
    int ports = h.system->live_ports();
    // Set after the harness is up, so the refusal meets the command under test and not the app's
    // start.
    h.system->refuse_clients(c.refuse_clients);
    h.system->fail(c.failing, true);
    expect_error(h.call(c.command, h.id_args(c.id)), c.error);
    EXPECT_EQ(h.system->live_clients(), clients) << c.error;
    EXPECT_EQ(h.system->live_ports(), ports) << c.error;
    EXPECT_EQ(h.state().open_input_count() + h.state().open_output_count(), 0u) << c.error;
  }
}

TEST(MidiPlugin, SendRefusalsNameThePort) {
  Harness h;
  h.system->add_destination("EP-133", 7);
  // Port 9 is never opened, which shows the order of checks: a malformed timestamp is reported
  // first, and the missing connection comes up only once the timestamp is null or parses.
  const std::pair<Json, std::string> not_open[] = {
      {nullptr, "Failed to find output connection by name '9'"},
      {"1700000000000", "Failed to find output connection by name '9'"},
      {"abc", "Failed to parse timestamp: invalid digit found in string"},
      {"", "Failed to parse timestamp: cannot parse integer from empty string"},
      {"-1", "Failed to parse timestamp: invalid digit found in string"},
  };
  for (const auto& [timestamp, error] : not_open)
    expect_error(h.send("9", {0xF8}, timestamp), error);
  expect_ok(h.call("open_output", h.id_args("7")));
  h.system->fail(FakeMidiSystem::Step::kSend, true);
  expect_error(h.send("7", {0xF8}),
               "Failed to send MIDI message to port '7': error sending MIDI message to port");
  // 256 does not fit in a byte, so the arguments are refused before any send. Only the start of
  // the text is compared: `rfind(..., 0) == 0` is a starts-with test.
  auto bad = h.call("output_send", Json{{"id", "7"}, {"msg", {1, 256}}});
  EXPECT_TRUE(bad.is_error());
  EXPECT_EQ(bad.value().get<std::string>().rfind("invalid args `msg` for command `output_send`", 0),
            0u);
}

// A send at a wall-clock time: now or in the past goes at once, up to a day ahead waits on the
// monotonic timer, further is dropped without a word, and a closed output sends nothing.
TEST(MidiPlugin, ScheduledSendsFollowTheDayAheadRule) {
  Harness h;
  h.system->add_destination("EP-133", 7);
  expect_ok(h.call("open_output", h.id_args("7")));

  // One millisecond more than a day (86,400,000 ms): the call still answers ok, but no timer is
  // made.
  expect_ok(h.send("7", {1}, std::to_string(kNow + 86'400'001)));
  EXPECT_EQ(h.clock->pending_timers(), 0u);

  // Five seconds in the past, with the leading "+" the parser accepts. It also goes through a
  // timer, one that is already due, hence two pending timers below.
  expect_ok(h.send("7", {2}, "+" + std::to_string(kNow - 5'000)));
  expect_ok(h.send("7", {3}, std::to_string(kNow + 86'400'000)));
  EXPECT_EQ(h.clock->pending_timers(), 2u);
  // Advancing by zero fires what is due now without moving the time.
  h.clock->advance(0ms);
  EXPECT_EQ(h.sent_bytes(), std::vector<Bytes>{Bytes{2}});
  // One millisecond short of the full day, so the second message must still be waiting.
  h.clock->advance(86'399'999ms);
  EXPECT_EQ(h.system->sent().size(), 1u);
  h.clock->advance(1ms);
  auto sent = h.system->sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].bytes, Bytes{3});
  EXPECT_EQ(sent[1].time, kNow + 86'400'000);

  // The clock now stands at kNow + 86,400,000, so this send is due in one second. Closing the
  // output before then discards it, and the count stays at 2 after the deadline has passed.
  expect_ok(h.send("7", {4}, std::to_string(kNow + 86'400'000 + 1'000)));
  expect_ok(h.call("close_output", h.id_args("7")));
  h.clock->advance(2s);
  EXPECT_EQ(h.system->sent().size(), 2u);
}

// The ports of this system change numbers on replug, so a port that leaves and comes back (even
// between two polls) leaves a dead subscription while the page still holds it open. The
// connection follows the port: on a send that finds it dead (the inputs with it, so the answer
// is not lost) and at the next poll.
TEST(MidiPlugin, SubscribesAgainAfterAPortLeavesAndReturns) {
  Harness h;
  auto src = h.system->add_source("EP-133", 7);
  auto dst = h.system->add_destination("EP-133", 7);
  expect_ok(h.call("open_input", h.id_args("7")));
  expect_ok(h.call("open_output", h.id_args("7")));
  h.system->remove(src);
  h.system->remove(dst);
  // With no port 7 present there is nothing to follow, so the send fails, yet the connection stays
  // open and can recover below.
  expect_error(h.send("7", {0xF8}),
               "Failed to send MIDI message to port '7': error sending MIDI message to port");

  // Back at once, before any poll: the send follows it, and the input comes back too.
  src = h.system->add_source("EP-133", 7);
  dst = h.system->add_destination("EP-133", 7);
  expect_ok(h.send("7", {0xF8}));
  EXPECT_EQ(h.system->sent().back().destination, dst);
  // The clock has not moved since the ports returned, so it was the send above, not a poll, that
  // restored the input.
  h.system->inject(src, Bytes{0xFE});
  EXPECT_EQ(h.messages().size(), 1u);
  // The counts stay at one because the dead connections were replaced, not joined by new ones.
  EXPECT_EQ(h.state().open_input_count(), 1u);
  EXPECT_EQ(h.state().open_output_count(), 1u);

  // Gone and back again: the next poll subscribes again without any call from the page.
  h.system->remove(src);
  h.system->remove(dst);
  src = h.system->add_source("EP-133", 7);
  dst = h.system->add_destination("EP-133", 7);
  h.clock->advance(1s);
  // The harness already waited for the first sleep; the second one means the next pass has
  // finished, so the input is subscribed again before anything is injected.
  ASSERT_TRUE(h.clock->wait_for_sleeps(2));
  h.system->inject(src, Bytes{0xFE});
  EXPECT_EQ(h.messages().size(), 2u);
  const auto sends = h.system->sent().size();
  expect_ok(h.send("7", {0xF8}));
  ASSERT_EQ(h.system->sent().size(), sends + 1);
  EXPECT_EQ(h.system->sent().back().destination, dst);
  // Opening it again keeps the one connection.
  int clients = h.system->live_clients();
  expect_ok(h.call("open_input", h.id_args("7")));
  EXPECT_EQ(h.system->live_clients(), clients);
}

// Waiting sends hold their bytes until their time: their number and size are capped.
TEST(MidiPlugin, ScheduledSendsWaitingAtOnceAreCapped) {
  Harness h;
  h.system->add_destination("EP-133", 7);
  expect_ok(h.call("open_output", h.id_args("7")));
  const std::string later = std::to_string(kNow + 1'000);
  // Calls the state directly, without the command layer, to fill the queue up to its limit.
  for (std::size_t i = 0; i < kMaxPendingSends; ++i)
    ASSERT_TRUE(h.state().send("7", {0xF8}, later)) << i;
  const std::string refused =
      "Failed to send MIDI message to port '7': too many messages waiting to be sent";
  expect_error(h.send("7", {0xF8}, later), refused);
  EXPECT_EQ(h.state().pending_send_count(), kMaxPendingSends);
  expect_ok(h.send("7", {0xF8}));  // sending now is not held back
  h.clock->advance(1s);
  // All of them fall due at kNow + 1,000, which frees their places. The extra one in the count
  // below is the message sent at once.
  EXPECT_EQ(h.state().pending_send_count(), 0u);
  EXPECT_EQ(h.system->sent().size(), kMaxPendingSends + 1);
  expect_ok(h.send("7", {0xF8}, later));

  // The bytes waiting are capped too.
  h.clock->advance(1s);
  const Bytes mebibyte(1 << 20, 0x00);
  // The clock is at kNow + 2,000, so these wait three more seconds. Whole mebibytes use up the
  // byte cap, after which a single byte is refused with the same text as for the number cap.
  for (std::size_t i = 0; i < kMaxPendingBytes / mebibyte.size(); ++i)
    ASSERT_TRUE(h.state().send("7", mebibyte, std::to_string(kNow + 5'000))) << i;
  EXPECT_EQ(h.state().send("7", {0xF8}, std::to_string(kNow + 5'000)).error(), refused);
}

TEST(MidiPlugin, ThePollReportsOnceASecondFromTheStart) {
  Harness h;
  h.system->add_source("EP-133", 7);
  // The log may or may not have caught the first pass's report, so the test counts from here. The
  // source was added after that pass, so it is the second one that lists it.
  auto before = h.events.payloads(kStateChangeEvent).size();
  h.clock->advance(1s);
  ASSERT_TRUE(h.clock->wait_for_sleeps(2));
  auto reports = h.events.payloads(kStateChangeEvent);
  ASSERT_EQ(reports.size(), before + 1);
  EXPECT_EQ(reports.back().dump(), R"({"inputs":[["7","EP-133"]],"outputs":[]})");
}

bool has_sequencer() {
  struct stat st {};
  return ::stat("/dev/snd/seq", &st) == 0;
}

// A machine without ALSA MIDI starts normally, reports no ports and says why, once.
TEST(MidiPlugin, StartsWithoutAnAlsaSequencer) {
  if (has_sequencer()) GTEST_SKIP() << "this machine has an ALSA sequencer";
  // Created before the app so that warnings logged during start-up are captured.
  LogCapture logs;
  auto clock = std::make_shared<FakeClock>(kNow);
  TestApp app(Harness::builder(make_alsa_midi_system(), clock));
  EventLog events(app.app->context().events());
  ASSERT_TRUE(clock->wait_for_sleeps(1));
  auto before = events.payloads(kStateChangeEvent).size();
  clock->advance(1s);
  ASSERT_TRUE(clock->wait_for_sleeps(2));
  auto reports = events.payloads(kStateChangeEvent);
  ASSERT_EQ(reports.size(), before + 1);
  EXPECT_EQ(reports.back().dump(), R"({"inputs":[],"outputs":[]})");
  auto r = app.call("plugin:midi|open_input", Json{{"id", "1"}});
  EXPECT_EQ(r.value(), "Failed to create MIDI input: MIDI support could not be initialized");
  // Two warnings in total: one from registering for device updates, one from the poll. The second
  // pass and the failed `open_input` add none.
  EXPECT_EQ(logs.messages(log::Level::kWarn),
            (std::vector<std::string>{
                "Failed to register for MIDI device updates: MIDI support could not be initialized",
                "MIDI is unavailable, reporting no ports: Failed to create MIDI input: MIDI "
                "support could not be initialized"}));
}

}  // namespace
}  // namespace kestrin::midi
