#pragma once

// An application with only the library plugin, on a temporary data folder, a fake wall clock
// and a fake monotonic clock; commands are called as the bridge calls them.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>

#include "lib/library/tests/support.h"
#include "platform/core/app.h"
#include "platform/core/testing/fake_host.h"
#include "plugins/library/library_plugin.h"

namespace kestrin::library_plugin::testing {

namespace sfs = std::filesystem;
using library::testing::FakeClock;
using library::testing::TempDir;

// The monotonic side of a fake clock (the undo window), moved apart from its wall clock.
struct FakeMonotonic {
  std::shared_ptr<kestrin::testing::FakeClock> fake =
      std::make_shared<kestrin::testing::FakeClock>();
  std::shared_ptr<Clock> clock() const { return fake; }
  void advance(std::chrono::milliseconds d) const { fake->advance_monotonic(d); }
};

// The settings the tests start from: the library under the temporary data folder, a fake clock,
// no launch upkeep (tests that want it fire the ready event themselves).
inline Builder test_settings(const FakeClock& clock) {
  Builder b;
  b.clock = clock.clock();
  b.maintain_at_launch = false;
  return b;
}

// A host whose folder picker can be held open: the test answers it later.
class PickerHost : public kestrin::testing::FakeHost {
 public:
  using Done = std::function<void(std::optional<std::vector<sfs::path>>)>;
  std::atomic<bool> hold{false};

  void pick(FileDialog dialog, Done done) override {
    if (!hold) return FakeHost::pick(std::move(dialog), std::move(done));
    {
      std::lock_guard l(mu);
      picks.push_back(dialog);
      held_ = std::move(done);
    }
    opened_.notify_all();
  }
  // Waits until a held picker is open (bounded, so a fault cannot hang the suite).
  bool wait_open() {
    std::unique_lock l(mu);
    return opened_.wait_for(l, std::chrono::seconds(60), [&] { return static_cast<bool>(held_); });
  }
  void answer(std::optional<std::vector<sfs::path>> chosen) {
    Done done;
    {
      std::lock_guard l(mu);
      done = std::move(held_);
      held_ = nullptr;
    }
    done(std::move(chosen));
  }

 private:
  Done held_;
  std::condition_variable_any opened_;
};

class Harness {
 public:
  TempDir dir;
  FakeClock clock;
  FakeMonotonic mono{clock.fake};
  Builder settings = test_settings(clock);
  LoopMainThread main;
  TaskRuntime runtime{2, 2};
  PickerHost host;
  std::unique_ptr<App> app;

  Harness() : Harness([](Builder&) {}) {}
  // `edit` changes the settings (and may prepare the folder) before the application is built.
  // `data`: a data folder that outlives the harness (default: one in its temporary folder).
  explicit Harness(const std::function<void(Builder&)>& edit,
                   std::optional<sfs::path> data = std::nullopt)
      : data_(data ? *data : dir.path / "data") {
    main.drain();
    edit(settings);
    start();
  }
  ~Harness() { runtime.shutdown(); }

  sfs::path data() const { return data_; }
  sfs::path root() const { return settings.root ? *settings.root : data() / "library"; }

 private:
  sfs::path data_;
  void start() {
    AppFolders folders;
    folders.home = dir.path;
    folders.data = data();
    folders.cache = dir.path / "cache";
    folders.log = data() / "logs";
    kestrin::Builder builder(AppIdentity{"Kestrin", "1.9.0", "app.kestrin.test"}, folders);
    builder.plugin(settings.build());
    PermissionSet permissions;
    for (const auto& name : command_names()) permissions.grant(std::string(kPluginName), name);
    builder.permissions(std::move(permissions));
    host.add_window("main");
    app = builder.build(main, runtime, host);
  }

 public:
  LibraryState& state() { return app->context().state<LibraryState>(); }

  Response call(const std::string& command, Json args = Json::object(),
                std::optional<Bytes> body = std::nullopt) {
    auto promise = std::make_shared<std::promise<Response>>();
    auto future = promise->get_future();
    app->invoke(
        Invocation{"plugin:vantorel-library|" + command, std::move(args), std::move(body), "main"},
        Responder([promise](Response r) { promise->set_value(std::move(r)); }));
    while (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) main.drain();
    return future.get();
  }

  // The reply of a command that must succeed.
  Json ok(const std::string& command, Json args = Json::object()) {
    Response r = call(command, std::move(args));
    EXPECT_FALSE(r.is_error()) << command << ": " << r.value().dump();
    return r.value();
  }
  // The error value of a command that must fail.
  Json err(const std::string& command, Json args = Json::object()) {
    Response r = call(command, std::move(args));
    EXPECT_TRUE(r.is_error()) << command << " answered " << r.value().dump();
    return r.value();
  }

  // ---- content helpers ----
  void register_sample_kind(Json extra = Json::object()) {
    Json kind = {{"id", "ep:sample"}, {"label", "Sample"}};
    kind.update(extra);
    ok("register_kinds", {{"kinds", Json::array({kind})}});
  }
  std::string stage(std::string_view bytes) {
    Response r = call("stage_bytes", Json::object(), Bytes(bytes.begin(), bytes.end()));
    EXPECT_FALSE(r.is_error()) << r.value().dump();
    return r.value().value("id", "");
  }
  static Json import_request(const std::string& name, const std::string& upload,
                             const std::string& kind = "ep:sample") {
    return {{"kind", kind},
            {"name", name},
            {"members",
             Json::array(
                 {{{"path", "audio.wav"}, {"role", "audio"}, {"source", {{"staged", upload}}}}})},
            {"provenance", {{"method", "imported"}, {"appId", "app"}, {"appVersion", "1"}}}};
  }
  // A device instance seen with a serial; returns its id.
  std::string device(const std::string& serial = "SN1") {
    Json d =
        ok("device_sighted",
           {{"sighting",
             {{"familyId", "ep"}, {"modelId", "EP-133"}, {"name", "K.O."}, {"serial", serial}}}});
    return d.at("id");
  }
  // A device capture of one file into the bin; returns the entry.
  Json capture(const std::string& name, std::string_view bytes, const std::string& device,
               Json target = {{"slot", "5"}}, const std::string& kind = "ep:sample") {
    return ok("recycle_capture",
              {{"request",
                {{"kind", kind},
                 {"name", name},
                 {"deviceInstanceId", device},
                 {"restoreTarget", target},
                 {"members", Json::array({{{"path", "sound.wav"},
                                           {"role", "audio"},
                                           {"source", {{"staged", stage(bytes)}}}}})}}}});
  }
  // Imports one file; returns the AssetResult.
  Json import(const std::string& name, std::string_view bytes) {
    return ok("import", {{"request", import_request(name, stage(bytes))}});
  }
};

inline std::string code_of(const Json& error) {
  return error.is_object() ? error.value("code", "") : "";
}
inline std::string message_of(const Json& error) {
  return error.is_object() ? error.value("message", "") : error.dump();
}

}  // namespace kestrin::library_plugin::testing
