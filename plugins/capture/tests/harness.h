/*
 * Sets up a whole app around the audio input a test hands in, so that commands can be sent by
 * their short names. Harness makes a temporary home and a fake clock, passes them through builder
 * into the app, and sends each command with the plugin's prefix added.
 */
#pragma once

// The capture plugin in a test app, its commands called through the dispatcher.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/testing/fake_clock.h"
#include "platform/core/testing/temp_dir.h"
#include "platform/core/testing/test_app.h"
#include "plugins/capture/capture_plugin.h"

namespace kestrin::capture_plugin {

inline std::vector<std::string> keys_of(const Json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

struct Harness {
  // Members are initialised in this order, and app needs the three before it. It is also destroyed
  // first, while the folder still exists.
  kestrin::testing::TempDir home;
  std::shared_ptr<audio::AudioInput> input;
  std::shared_ptr<kestrin::testing::FakeClock> clock =
      std::make_shared<kestrin::testing::FakeClock>();
  kestrin::testing::TestApp app;

  explicit Harness(std::shared_ptr<audio::AudioInput> in)
      : input(std::move(in)), app(builder(input, clock, home.path)) {}

  static Builder builder(std::shared_ptr<audio::AudioInput> input, std::shared_ptr<Clock> clock,
                         const fs::Path& home) {
    AppFolders folders = kestrin::testing::temp_folders();
    folders.home = home;
    folders.data = home / "data";
    Builder b(AppIdentity{"Kestrin", "1.9.0", "app.kestrin.desktop"}, folders);
    b.plugin(plugin(std::move(input), std::move(clock)));
    PermissionSet permissions;
    for (auto name : kCommandNames) permissions.grant(std::string(kPluginName), std::string(name));
    // Not one of the plugin's commands; granted so that permissions can't be what refuses it.
    permissions.grant(std::string(kPluginName), "register_listener");
    b.permissions(std::move(permissions));
    return b;
  }

  Response call(std::string_view command, Json args = Json::object()) {
    return app.call("plugin:vantorel-capture|" + std::string(command), std::move(args));
  }
  // An error fails the test but doesn't stop it; the error value is returned.
  Json ok(std::string_view command, Json args = Json::object()) {
    Response r = call(command, std::move(args));
    EXPECT_FALSE(r.is_error()) << command << ": " << r.value().dump();
    return r.value();
  }
};

}  // namespace kestrin::capture_plugin
