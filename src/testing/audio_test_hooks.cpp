/*
 * Registers a command that checks its arguments, adds a device to the shared fake input layer and
 * starts it playing a sine, and grants the permission to call it.
 */
#include "src/testing/audio_test_hooks.h"

#include "platform/core/clock.h"

namespace kestrin::testing {

void add_audio_test_hooks(Plugin& plugin, std::shared_ptr<audio::testing::FakeAudioInput> input) {
  plugin.commands.add(Command::sync("audio_add_input", [input](CommandCall& c) {
    using audio::testing::FakeAudioInput;
    auto name = c.args().required<std::string>("name");
    auto channels = c.args().optional<std::uint16_t>("channels").value_or(2);
    auto rate = c.args().optional<std::uint32_t>("rate").value_or(48000);
    auto hz = c.args().optional<double>("hz").value_or(440.0);
    auto amplitude = c.args().optional<double>("amplitude").value_or(0.5);
    if (channels < 1 || channels > 64) c.args().fail("channels", "1 to 64 channels");
    if (rate < 8000 || rate > 192000) c.args().fail("rate", "8,000 to 192,000 Hz");
    // The range is negated so that NaN, for which every comparison is false, also reaches fail();
    // testing for below 0 or above 1 would let it through.
    if (!(amplitude >= 0.0 && amplitude <= 1.0)) c.args().fail("amplitude", "0 to 1");
    auto handle = input->add_device(FakeAudioInput::simple(name, channels, rate, rate));
    input->set_default(handle);
    // The sine is made at the device's own rate, so that it sounds at `hz`. The generator belongs
    // to the whole fake, so a later call changes the tone of earlier inputs too.
    input->set_generator(
        FakeAudioInput::sine(static_cast<float>(hz), static_cast<float>(amplitude), rate));
    // Real time: the page's meters and the take's length follow the wall clock.
    input->start_pacing(make_system_clock());
    return Response::json(Json{{"handle", handle}});
  }));
}

void grant_audio_test_hooks(PermissionSet& permissions) {
  permissions.grant("kestrin-test", "audio_add_input");
}

}  // namespace kestrin::testing
