// The scripted input the capture tests stand on: generators, pumping, faults.

#include <gtest/gtest.h>

#include "platform/audio/testing/fake_audio_input.h"

namespace kestrin::audio::testing {
namespace {

TEST(FakeAudioInput, PumpsTheGeneratorsSamplesInFormat) {
  FakeAudioInput fake;
  const auto h = fake.add_device(FakeAudioInput::simple("Mic", 2));
  fake.set_block_frames(4);
  // Six samples over 2 channels make three frames, while a block is four frames, or 8 samples. The
  // callbacks keep only the first four samples, which the list fully covers.
  fake.set_generator(FakeAudioInput::samples({0.5f, -0.5f, 0.25f, -0.25f, 1.0f, -1.0f}, 2));
  struct Case {
    SampleFormat format;
    std::vector<double> first_frames;  // four samples, as the callback received them
  };
  // The integer cases scale by 32768, and U16 then adds 32768 as its midpoint: 0.5 becomes 16384
  // and 49152, -0.25 becomes -8192 and 24576.
  for (const Case& c : std::vector<Case>{{SampleFormat::F32, {0.5, -0.5, 0.25, -0.25}},
                                         {SampleFormat::I16, {16384, -16384, 8192, -8192}},
                                         {SampleFormat::U16, {49152, 16384, 40960, 24576}}}) {
    std::vector<double> got;
    InputCallbacks cb;
    cb.f32 = [&](std::span<const float> b) { got.insert(got.end(), b.begin(), b.begin() + 4); };
    cb.i16 = [&](std::span<const std::int16_t> b) {
      got.insert(got.end(), b.begin(), b.begin() + 4);
    };
    cb.u16 = [&](std::span<const std::uint16_t> b) {
      got.insert(got.end(), b.begin(), b.begin() + 4);
    };
    // All three callbacks are set, so a block sent to the wrong one as well would add samples to
    // got and fail the comparison.
    auto stream = fake.build_stream({h, "Mic", {}}, {2, 48000, c.format}, cb);
    ASSERT_TRUE(stream);
    EXPECT_EQ(fake.pump(1), 0u);  // not started yet
    ASSERT_TRUE((*stream)->start());
    EXPECT_EQ(fake.pump(1), 4u);
    EXPECT_EQ(got, c.first_frames);
    // Destroying the stream detaches it from the fake, so the next format starts with nothing to
    // pump.
    stream->reset();
    EXPECT_EQ(fake.pump(1), 0u);
  }
}

TEST(FakeAudioInput, FaultsAndErrorsReachTheCaller) {
  FakeAudioInput fake;
  const auto h = fake.add_device(FakeAudioInput::simple("Mic", 1));
  // A listing failure is wrapped in the backend's message, whereas a build failure below comes
  // back exactly as it was given.
  fake.fail_listing("status -50");
  EXPECT_EQ(fake.devices().error(), "A backend-specific error has occurred: status -50");
  // Passing nullopt clears the fault. Without it the later steps would see this failure in place
  // of their own.
  fake.fail_listing(std::nullopt);
  fake.fail_build(std::string(kConfigNotSupported));
  EXPECT_EQ(fake.build_stream({h, {}, {}}, {1, 48000}, {}).error(), kConfigNotSupported);
  fake.fail_build(std::nullopt);

  std::vector<std::string> errors;
  InputCallbacks cb;
  cb.error = [&](const std::string& e) { errors.push_back(e); };
  auto stream = fake.build_stream({h, {}, {}}, {1, 48000}, cb);
  ASSERT_TRUE(stream);
  ASSERT_TRUE((*stream)->start());
  // The first error ends the stream, so the second report must not reach the callback.
  fake.report_error(std::string(kDeviceNotAvailable));
  fake.report_error("again");
  EXPECT_EQ(errors, std::vector<std::string>{std::string(kDeviceNotAvailable)});
  EXPECT_EQ(fake.pump(1), 0u);  // a failed stream delivers nothing more

  // The build fault was cleared above, so this refusal can only come from the removed handle.
  fake.remove_device(h);
  EXPECT_EQ(fake.build_stream({h, {}, {}}, {1, 48000}, {}).error(), kDeviceNotAvailable);
}

}  // namespace
}  // namespace kestrin::audio::testing
