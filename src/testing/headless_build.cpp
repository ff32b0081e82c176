/*
 * Assembles the program with fake backends, adds the test plugin and hands the builder the widened
 * permission table. The same `disk` goes to the program's backends and to the fs hooks, so a fault
 * armed by a test command hits the page's own writes.
 */
#include "src/testing/headless_build.h"

#include "platform/core/testing/test_hooks_plugin.h"
#include "src/app_plugins.h"
#include "src/testing/audio_test_hooks.h"
#include "src/testing/ep2350_test_hooks.h"
#include "src/testing/fs_test_hooks.h"
#include "src/testing/midi_test_hooks.h"
#include "src/testing/platform_fakes.h"

namespace kestrin::testing {

void register_headless_build(Builder& builder, PermissionSet permissions,
                             std::shared_ptr<const stems::Env> stems) {
  auto backends = app::testing::fake_platform_backends();
  backends.stems = std::move(stems);
  // The page's file writes pass through untouched until a test arms a fault or a power loss.
  auto disk = std::make_shared<fs::FaultFs>();
  backends.files = disk;
  app::register_plugins(builder, backends);
  auto hooks = test_hooks_plugin();
  add_fs_test_hooks(hooks, disk);
  add_midi_test_hooks(hooks, midi::testing::shared_fake_midi_system());
  add_ep2350_test_hooks(hooks, volumes::testing::shared_fake_volume_system(),
                        volumes::testing::shared_fake_ejector());
  add_audio_test_hooks(hooks, audio::testing::shared_fake_audio_input());
  // The plugin is moved into the builder here, so every hook has to be added to it before this
  // line.
  builder.plugin(std::move(hooks));
  grant_test_hooks(permissions);
  grant_midi_test_hooks(permissions);
  grant_ep2350_test_hooks(permissions);
  grant_audio_test_hooks(permissions);
  grant_fs_test_hooks(permissions);
  // Moved last, once all grants are in. The parameter is a copy, so the caller's table stays as it
  // was.
  builder.permissions(std::move(permissions));
}

}  // namespace kestrin::testing
