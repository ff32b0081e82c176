#include "platform/services/store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <vector>

#include "platform/core/testing/link_swapper.h"
#include "platform/services/testing/service_app.h"

namespace kestrin::services {
namespace {

using kestrin::testing::ServiceApp;
using kestrin::testing::slurp;

class StoreTest : public ::testing::Test {
 protected:
  ServiceApp app{{store_plugin(), resources_plugin()}};
  void SetUp() override { std::filesystem::create_directories(app.folders.data); }
  std::filesystem::path file(const char* name) { return app.folders.data / name; }
  Json load(const char* name, Json options = Json::object()) {
    return app.ok("plugin:store|load", {{"path", name}, {"options", options}});
  }
};

TEST_F(StoreTest, SetSaveReloadRoundTripsAFile) {
  auto rid = load("preferences.dat", {{"autoSave", false}});
  app.ok("plugin:store|set", {{"rid", rid}, {"key", "theme"}, {"value", "dark"}});
  app.ok("plugin:store|set",
         {{"rid", rid}, {"key", "recent"}, {"value", Json::array({1, "two", nullptr})}});
  EXPECT_FALSE(std::filesystem::exists(file("preferences.dat")));
  app.ok("plugin:store|save", {{"rid", rid}});
  EXPECT_EQ(slurp(file("preferences.dat")),
            "{\n  \"theme\": \"dark\",\n  \"recent\": [\n    1,\n    \"two\",\n    null\n  ]\n}");

  // A fresh handle reads what was saved.
  app.ok("plugin:resources|close", {{"rid", rid}});
  EXPECT_TRUE(app.ok("plugin:store|get_store", {{"path", "preferences.dat"}}).is_null());
  auto again = load("preferences.dat");
  EXPECT_NE(again, rid);
  EXPECT_EQ(app.ok("plugin:store|get", {{"rid", again}, {"key", "theme"}}),
            Json::array({"dark", true}));
  EXPECT_EQ(app.ok("plugin:store|get", {{"rid", again}, {"key", "missing"}}),
            Json::array({nullptr, false}));
  EXPECT_EQ(app.ok("plugin:store|keys", {{"rid", again}}), Json::array({"theme", "recent"}));
  EXPECT_EQ(app.ok("plugin:store|length", {{"rid", again}}), 2);
  EXPECT_EQ(app.ok("plugin:store|get_store", {{"path", "preferences.dat"}}), again);

  // Another writer changed the file: reload takes its content.
  std::ofstream(file("preferences.dat")) << R"({"theme": "light"})";
  app.ok("plugin:store|reload", {{"rid", again}});
  EXPECT_EQ(app.ok("plugin:store|entries", {{"rid", again}}),
            Json::parse(R"([["theme", "light"]])"));
}

TEST_F(StoreTest, DefaultsFillMissingKeysAndResetReturnsToThem) {
  std::filesystem::create_directories(app.folders.data);
  std::ofstream(file("review.dat")) << R"({"launches": 7})";
  auto rid = load("review.dat", {{"defaults", {{"launches", 0}, {"asked", false}}}});
  EXPECT_EQ(app.ok("plugin:store|get", {{"rid", rid}, {"key", "launches"}}),
            Json::array({7, true}));
  EXPECT_EQ(app.ok("plugin:store|get", {{"rid", rid}, {"key", "asked"}}),
            Json::array({false, true}));
  EXPECT_EQ(app.ok("plugin:store|delete", {{"rid", rid}, {"key", "asked"}}), true);
  EXPECT_EQ(app.ok("plugin:store|delete", {{"rid", rid}, {"key", "asked"}}), false);
  app.ok("plugin:store|reset", {{"rid", rid}});
  EXPECT_EQ(app.ok("plugin:store|entries", {{"rid", rid}}),
            Json::parse(R"([["launches", 0], ["asked", false]])"));
  app.ok("plugin:store|clear", {{"rid", rid}});
  EXPECT_EQ(app.ok("plugin:store|length", {{"rid", rid}}), 0);
}

TEST_F(StoreTest, AutoSaveWritesAfterTheQuietTimeAndExitSavesTheRest) {
  auto quick = load("telemetry.dat");
  auto manual = load("legal.dat", {{"autoSave", false}});
  app.ok("plugin:store|set", {{"rid", quick}, {"key", "machineId"}, {"value", "m-1"}});
  app.ok("plugin:store|set", {{"rid", manual}, {"key", "accepted"}, {"value", true}});
  // The timer's work, run at a moment past every quiet time.
  app.ctx().state<StoreRegistry>().run_due(std::chrono::steady_clock::now() +
                                           std::chrono::hours(1));
  EXPECT_EQ(Json::parse(slurp(file("telemetry.dat"))), Json({{"machineId", "m-1"}}));
  EXPECT_FALSE(std::filesystem::exists(file("legal.dat")));

  app.t->app->run_event({RunEvent::Kind::kExit, ""});
  EXPECT_EQ(Json::parse(slurp(file("legal.dat"))), Json({{"accepted", true}}));
}

TEST_F(StoreTest, ConcurrentSavesLeaveTheFileAtTheStoresLastState) {
  // Saves from the auto-save timer, the page and exit can overlap; an older snapshot renamed
  // last would leave a file behind the store while it counts as saved.
  Store store(app.ctx().state<StoreRegistry>(), file("race.dat"), Json::object(), std::nullopt);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::jthread> savers;
    for (int i = 0; i < 4; ++i) {
      savers.emplace_back([&store, round, i] {
        store.set("n", round * 4 + i);
        store.save();
      });
    }
    savers.clear();
    ASSERT_FALSE(store.dirty());
    ASSERT_EQ(Json::parse(slurp(file("race.dat"))), store.snapshot()) << "round " << round;
  }
}

TEST_F(StoreTest, ReloadTellsAMissingFileFromADamagedOne) {
  auto rid = load("beta-consent.dat", {{"autoSave", false}});
  EXPECT_EQ(
      app.call("plugin:store|reload", {{"rid", rid}}).value(),
      Json({{"code", "not-found"},
            {"message", "store file " + file("beta-consent.dat").string() + " does not exist"}}));

  std::ofstream(file("zone-map.dat")) << "{\"a\": 1,";
  auto damaged = load("zone-map.dat", {{"autoSave", false}});
  Json failure = app.call("plugin:store|reload", {{"rid", damaged}}).value();
  EXPECT_EQ(failure["code"], "corrupt");
  EXPECT_TRUE(failure["message"].get<std::string>().starts_with(
      "failed to deserialize store " + file("zone-map.dat").string() + ": "))
      << failure.dump();
  std::ofstream(file("twice.dat")) << R"({"a": 1, "a": 2})";
  auto twice = load("twice.dat");
  EXPECT_EQ(app.call("plugin:store|reload", {{"rid", twice}}).value()["code"], "corrupt");
  // Nothing is written over the damaged file until the page clears (or resets) the store.
  app.ok("plugin:store|set", {{"rid", damaged}, {"key", "a"}, {"value", 2}});
  EXPECT_EQ(app.call("plugin:store|save", {{"rid", damaged}}).value()["code"], "corrupt");
  app.t->app->run_event({RunEvent::Kind::kExit, ""});
  EXPECT_EQ(slurp(file("zone-map.dat")), "{\"a\": 1,");
  app.ok("plugin:store|clear", {{"rid", damaged}});
  app.ok("plugin:store|set", {{"rid", damaged}, {"key", "a"}, {"value", 2}});
  app.ok("plugin:store|save", {{"rid", damaged}});
  EXPECT_EQ(Json::parse(slurp(file("zone-map.dat"))), Json({{"a", 2}}));
}

// A page that sets value after value fills neither memory nor the disk: a store holds at most
// 8 MiB, a set past it is refused and changes nothing, and a file past it is not read.
TEST_F(StoreTest, AStoreHoldsAtMost8MiB) {
  auto rid = load("preferences.dat", {{"autoSave", false}});
  const std::string mib(1 << 20, 'x');
  for (int i = 0; i < 7; ++i)
    app.ok("plugin:store|set", {{"rid", rid}, {"key", "k" + std::to_string(i)}, {"value", mib}});
  Response full =
      app.t->call("plugin:store|set", {{"rid", rid}, {"key", "k7"}, {"value", mib + mib}});
  ASSERT_TRUE(full.is_error());
  EXPECT_EQ(full.value()["code"], "too-large");
  EXPECT_EQ(app.ok("plugin:store|length", {{"rid", rid}}), 7);
  // Replacing a value counts only the difference; removing one makes room.
  app.ok("plugin:store|set", {{"rid", rid}, {"key", "k0"}, {"value", mib}});
  app.ok("plugin:store|delete", {{"rid", rid}, {"key", "k0"}});
  app.ok("plugin:store|set", {{"rid", rid}, {"key", "k7"}, {"value", mib}});

  std::ofstream(file("huge.dat")) << "{\"a\":\"" << std::string(9 << 20, 'y') << "\"}";
  auto huge = load("huge.dat");
  Response reload = app.t->call("plugin:store|reload", {{"rid", huge}});
  ASSERT_TRUE(reload.is_error());
  EXPECT_EQ(reload.value()["code"], "corrupt");
  EXPECT_EQ(app.ok("plugin:store|length", {{"rid", huge}}), 0);
}

TEST_F(StoreTest, StoreFilesStayInsideTheDataFolder) {
  for (const char* bad : {"../outside.dat", "/etc/passwd", "", "a/../../b.dat", "."}) {
    EXPECT_EQ(app.error("plugin:store|load", {{"path", bad}}),
              std::string("store path must be a file name inside the app data folder: ") + bad);
  }
  EXPECT_EQ(app.error("plugin:store|get", {{"rid", 99}, {"key", "a"}}),
            "resource id 99 is invalid");
  EXPECT_EQ(app.error("plugin:store|set", {{"rid", 1}, {"key", "a"}}),
            "invalid args `value` for command `set`: command set missing required key value");
}

// A link in the data folder (one the page moved in from Downloads, say) never lets a store read
// or write a file elsewhere.
TEST_F(StoreTest, ALinkInTheDataFolderLeadsNowhere) {
  kestrin::testing::TempDir outside;
  const std::string profile = R"({"outside": "private"})";
  outside.write(".profile", profile);
  std::filesystem::create_symlink(outside / ".profile", file("linked.json"));
  std::filesystem::create_symlink(outside.path, file("folder"));

  for (const char* name : {"linked.json", "folder/.profile"}) {
    auto rid = load(name, {{"autoSave", false}});
    EXPECT_EQ(app.ok("plugin:store|entries", {{"rid", rid}}), Json::array()) << name;
    app.ok("plugin:store|clear", {{"rid", rid}});
    app.ok("plugin:store|set", {{"rid", rid}, {"key", "planted"}, {"value", true}});
    app.call("plugin:store|save", {{"rid", rid}});
    app.ok("plugin:resources|close", {{"rid", rid}});
    EXPECT_EQ(slurp(outside / ".profile"), profile) << name;
  }
}

// The same when the link is swapped in while a load or a save runs.
TEST(StoreRace, AFolderSwappedForALinkMidCallLeadsNowhere) {
  constexpr int kTries = 2000;
  const auto memory = kestrin::testing::memory_folder();
  ServiceApp app{{store_plugin(), resources_plugin()}, nullptr, memory};
  auto file = [&](const char* name) { return app.folders.data / name; };
  auto load = [&](const char* name, Json options) {
    return app.ok("plugin:store|load", {{"path", name}, {"options", options}});
  };
  kestrin::testing::TempDir outside(memory);
  const std::string theirs = R"({"where": "outside"})";
  outside.write("s.json", theirs);
  std::filesystem::create_directories(file("sub"));
  std::ofstream(file("sub/s.json")) << R"({"where": "inside"})";
  kestrin::testing::LinkSwapper swapper(file("sub"), outside.path);

  int read_escapes = 0, write_escapes = 0;
  for (int i = 0; i < kTries && read_escapes + write_escapes == 0; ++i) {
    auto rid = load("sub/s.json", {{"autoSave", false}});
    if (app.ok("plugin:store|entries", {{"rid", rid}}).dump().find("outside") != std::string::npos)
      ++read_escapes;
    app.ok("plugin:store|clear", {{"rid", rid}});
    app.ok("plugin:store|set", {{"rid", rid}, {"key", "where"}, {"value", "inside"}});
    app.call("plugin:store|save", {{"rid", rid}});
    app.ok("plugin:resources|close", {{"rid", rid}});
    if (slurp(outside / "s.json") != theirs) ++write_escapes;
  }
  EXPECT_EQ(read_escapes, 0);
  EXPECT_EQ(write_escapes, 0);
  EXPECT_GT(swapper.swaps(), 0u);
}

}  // namespace
}  // namespace kestrin::services
