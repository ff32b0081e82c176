#pragma once

#include <memory>

#include "platform/audio/testing/fake_audio_input.h"
#include "platform/core/permissions.h"
#include "platform/core/plugin.h"

namespace kestrin::testing {

// A command that lets end-to-end tests plug an input into the fake audio input layer (test hosts
// only):
//   audio_add_input {name, channels?, rate?, hz?, amplitude?}: an input named `name` (2 channels,
//     48,000 Hz by default) made the default input; every stream plays a sine of `hz` (440) at
//     `amplitude` (0.5), delivered in real time from then on. Answers {"handle"}.
void add_audio_test_hooks(Plugin& plugin, std::shared_ptr<audio::testing::FakeAudioInput> input);
void grant_audio_test_hooks(PermissionSet& permissions);

}  // namespace kestrin::testing
