// The library's changes reach the pages as events from the core itself, whoever made them.

#include <condition_variable>
#include <mutex>

#include "plugins/library/tests/harness.h"

namespace kestrin::library_plugin::testing {
namespace {

// The library events the application's event bus carries, read under its lock.
class Heard {
 public:
  // The sink captures this object, so it must stay where it was built for as long as it listens.
  explicit Heard(App& app) : bus_(app.context().events()) {
    sink_ = bus_.add_sink([this](const std::string&, const std::string& name, const Json& payload) {
      if (name != kChangedEvent) return;
      {
        // The lock covers only the push and is released before the notify, so a woken waiter
        // doesn't run straight into it.
        std::lock_guard lock(mu_);
        events_.push_back(payload);
      }
      grew_.notify_all();
    });
  }
  // Without this the bus could call into an object that is gone. The bus belongs to the app, so
  // declare a Heard after its Harness, which destroys it first.
  ~Heard() { bus_.remove_sink(sink_); }

  // The events heard since the last take.
  std::vector<Json> take() {
    std::lock_guard lock(mu_);
    // Empties the list in the same step, so each check sees only what happened since the one
    // before.
    return std::exchange(events_, {});
  }
  // Waits (bounded, so a fault cannot hang the suite) until `count` events are heard.
  std::vector<Json> wait_for(std::size_t count) {
    std::unique_lock lock(mu_);
    // If the time runs out, whatever has arrived is returned, and the caller's comparison fails.
    // The result can also hold more than count events.
    grew_.wait_for(lock, std::chrono::seconds(60), [&] { return events_.size() >= count; });
    return std::exchange(events_, {});
  }

 private:
  EventBus& bus_;
  int sink_ = 0;
  std::mutex mu_;
  std::condition_variable grew_;
  std::vector<Json> events_;
};

const Json kRecycle = {{"type", "recycle-changed"}};
const Json kDevices = {{"type", "devices-changed"}};
Json assets(const std::string& id) {
  return {{"type", "assets-changed"}, {"assetIds", Json::array({id})}};
}
// The ids are empty by default because import and delete_asset announce a journal change without
// naming operations. Only journal_begin is expected to name one.
Json journal(Json ids = Json::array()) {
  return {{"type", "journal-changed"}, {"opIds", std::move(ids)}};
}

// Each step drains the events and compares the whole list, so an extra event or a different order
// fails as surely as a missing one.
TEST(ChangeEvents, EachChangeTellsWhatItTouchedInOrderAndAFailureTellsNothing) {
  Harness h;
  h.register_sample_kind();
  Heard heard(*h.app);
  const std::string upload = h.stage("kick");
  EXPECT_EQ(heard.take(), std::vector<Json>{}) << "staging changes no record";

  const std::string id =
      h.ok("import", {{"request", Harness::import_request("Kick", upload)}}).at("asset").at("id");
  EXPECT_EQ(heard.take(), (std::vector<Json>{assets(id), journal()}));

  h.ok("rename_asset", {{"id", id}, {"name", "Snare"}});
  // A rename touches the asset alone, with no journal event, unlike the import before it and the
  // deletion after it.
  EXPECT_EQ(heard.take(), std::vector<Json>{assets(id)});

  const std::string entry = h.ok("delete_asset", {{"id", id}}).at("id");
  EXPECT_EQ(heard.take(), (std::vector<Json>{assets(id), kRecycle, journal()}));

  h.ok("recycle_pin", {{"entryId", entry}, {"pinned", true}});
  EXPECT_EQ(heard.take(), std::vector<Json>{kRecycle});

  // An error and a successful call that deletes nothing are checked together: neither may announce
  // a change.
  h.err("recycle_delete", {{"entryId", "no-such-entry"}});
  EXPECT_EQ(h.ok("recycle_empty", {{"entryIds", {"x"}}}).at("deleted"), Json::array());
  EXPECT_EQ(heard.take(), std::vector<Json>{}) << "nothing deleted, nothing told";

  const std::string device = h.device();
  EXPECT_EQ(heard.take(), std::vector<Json>{kDevices});

  const std::string op = h.ok("journal_begin", {{"begin",
                                                 {{"kind", "device-send"},
                                                  {"destructive", false},
                                                  {"deviceInstanceId", device},
                                                  {"target", {{"slot", "5"}}}}}})
                             .at("id");
  EXPECT_EQ(heard.take(), std::vector<Json>{journal(Json::array({op}))});
}

// The first harness leaves one expired entry in a library on disk, and the second opens it with
// upkeep at launch switched on.
TEST(ChangeEvents, TheLaunchPurgeReachesTheListenersThroughThePlugin) {
  TempDir keep;
  FakeClock clock;
  {
    Harness first([&](Builder& b) {
      b.root = keep.path / "library";
      b.clock = clock.clock();
    });
    first.register_sample_kind();
    first.capture("Old", "old", "unassigned");
    clock.advance(2'592'000'001);
  }
  Harness second([&](Builder& b) {
    b.root = keep.path / "library";
    b.clock = clock.clock();
    b.maintain_at_launch = true;
  });
  // Listening must start before the ready event, or the purge could announce its change before
  // anyone hears it.
  Heard heard(*second.app);
  second.app->run_event({RunEvent::Kind::kReady, ""});
  EXPECT_EQ(heard.wait_for(1), std::vector<Json>{kRecycle});
  // The event comes from a finished purge, so the bin can be read straight after it with no
  // further waiting.
  EXPECT_EQ(second.ok("recycle_list"), Json::array());
}

}  // namespace
}  // namespace kestrin::library_plugin::testing
