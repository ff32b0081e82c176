// The capture plugin on the real ALSA input, over a sound card made of files (ALSA's `file`
// plugin reading a FIFO, a made-up /proc/asound): what the test writes into the FIFO is what the
// card captures, so takes are compared sample by sample and nothing waits on a clock. The
// session's own clock is a fake one that the tests move.

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/alsa_audio_input.h"
#include "platform/audio/testing/alsa_rig.h"
#include "platform/core/testing/build_paths.h"
#include "platform/core/testing/eventually.h"
#include "platform/core/testing/temp_dir.h"
#include "plugins/capture/tests/harness.h"

namespace kestrin::capture_plugin {
namespace {

using audio::testing::AlsaRig;
using audio::testing::RigCard;
using kestrin::testing::eventually;
using kestrin::testing::slurp;
using kestrin::testing::TempDir;

constexpr std::uint32_t kRate = 48000;

// Frames of a ramp whose every sample is a whole 24-bit step, so a take holds exactly these
// values; `from` continues an earlier ramp.
std::vector<float> ramp(std::size_t frames, std::uint16_t channels, std::size_t from = 0) {
  std::vector<float> out;
  for (std::size_t f = from; f < from + frames; ++f)
    for (std::uint16_t c = 0; c < channels; ++c)
      out.push_back(
          static_cast<float>(static_cast<std::int64_t>((f * 7 + c * 1000) % 200000) - 100000) /
          8388608.0f);
  return out;
}

// The 24-bit samples of a take's file (this writer's 44-byte header).
std::vector<std::int32_t> take_samples(const std::filesystem::path& file) {
  const std::string bytes = slurp(file);
  std::vector<std::int32_t> out;
  for (std::size_t at = 44; at + 3 <= bytes.size(); at += 3) {
    const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[at + i]); };
    std::int32_t v = b(0) | (b(1) << 8) | (b(2) << 16);
    if (v & 0x800000) v -= 0x1000000;
    out.push_back(v);
  }
  return out;
}

std::vector<std::int32_t> as_24bit(const std::vector<float>& samples) {
  std::vector<std::int32_t> out;
  for (float s : samples) out.push_back(static_cast<std::int32_t>(std::lround(s * 8388608.0)));
  return out;
}

struct RigApp {
  TempDir dir;
  std::unique_ptr<AlsaRig> rig;
  std::unique_ptr<Harness> h;
  int usb = -1;   // "EP-133 K.O. II", 2 channels at 48 kHz
  int line = -1;  // a card of the machine, 2 channels whatever plughw offers

  RigApp() {
    std::filesystem::create_directories(dir.path / "rig");
    rig = std::make_unique<AlsaRig>(dir.path / "rig");
    usb = rig->add({"EP133", "EP-133 K.O. II", 2, "2367:0001", "SN42"});
    line = rig->add({"PCH", "HDA Intel PCH", 2});
    rig->use();
    h = std::make_unique<Harness>(audio::make_alsa_audio_input(rig->paths()));
  }
  ~RigApp() {
    std::vector<std::jthread> flows;
    for (int card : {usb, line}) flows.push_back(rig->flow(card));
    h->call("close");
  }

  Json input_named(const std::string& name) {
    for (const auto& i : h->ok("list_inputs"))
      if (i["name"] == name) return i;
    return nullptr;
  }
  Json status() { return h->ok("status"); }
  // Everything fed so far has reached the session: a period at a level nothing else has is fed
  // and waited for in the meters.
  void settle(int card) {
    ASSERT_TRUE(rig->feed(card, std::vector<float>(960, 0.25f), kRate));
    ASSERT_TRUE(eventually([&] { return h->ok("meters")[0]["level"] == 0.25; }));
  }
  // Waits until the take has written `frames`.
  bool written(std::uint64_t frames) {
    return eventually([&] { return status()["recorder"]["framesWritten"] == frames; });
  }
};

TEST(AlsaRig, TheListingKeepsTheHeldInputAndShowsBusyOnes) {
  RigApp a;
  const int busy = a.rig->add({"Zoom", "Zoom H2n", 2, "1686:0001", "H2N"});
  a.rig->hold(busy, 1);  // another program has it

  const int opens = a.rig->default_opens();
  const Json before = a.h->ok("list_inputs");
  EXPECT_EQ(a.rig->default_opens() - opens, 1) << "default is probed once per listing";
  ASSERT_EQ(before.size(), 4u);
  EXPECT_EQ(before[0]["name"], "Default");
  const Json ep = a.input_named("EP-133 K.O. II");
  EXPECT_EQ(ep["key"], "usb:2367:0001:SN42:0");
  EXPECT_EQ(ep["profile"]["id"], "ep-133");
  // A card of the machine offers what its hardware does, not what plughw converts to.
  const Json line = a.input_named("HDA Intel PCH");
  EXPECT_EQ(line["maxInputChannels"], 2);
  EXPECT_EQ(line["busy"], false);
  const Json zoom = a.input_named("Zoom H2n");
  EXPECT_EQ(zoom["busy"], true);
  EXPECT_EQ(zoom["maxInputChannels"], 2);
  EXPECT_EQ(a.h->call("open", Json{{"options", Json{{"deviceId", zoom["key"]}}}}).value(),
            "audio device error: " + std::string(audio::kDeviceBusy));

  ASSERT_EQ(a.h->ok("open", Json{{"options", Json{{"deviceId", ep["key"]}}}})["deviceName"],
            "EP-133 K.O. II");
  a.rig->hold(a.usb, ::getpid());  // as the kernel shows it now
  const Json held = a.input_named("EP-133 K.O. II");
  EXPECT_EQ(held["key"], ep["key"]);
  EXPECT_EQ(held["busy"], false);
  EXPECT_EQ(held["maxInputChannels"], 2);

  // The machine's card records its own two channels.
  Json info;
  {
    auto flowing = a.rig->flow(a.usb);  // lets the stream it replaces go
    info = a.h->ok("open", Json{{"options", Json{{"deviceId", line["key"]}}}});
  }
  EXPECT_EQ(info["inputChannels"], 2);
  a.rig->release(a.usb);
  a.rig->hold(a.line, ::getpid());
  EXPECT_EQ(a.input_named("HDA Intel PCH")["maxInputChannels"], 2);
}

TEST(AlsaRig, ATakeHoldsExactlyTheSamplesTheCardDelivered) {
  RigApp a;
  const Json ep = a.input_named("EP-133 K.O. II");
  a.h->ok("open", Json{{"options", Json{{"deviceId", ep["key"]}, {"channelMap", {1, 0}}}}});
  // What arrives before the take is only metered.
  ASSERT_TRUE(a.rig->feed(a.usb, ramp(960, 2, 50000), kRate));
  a.settle(a.usb);

  a.h->ok("record", Json{{"options", Json{{"path", "rig/take.wav"}}}});
  const auto audio = ramp(48000, 2);
  ASSERT_TRUE(a.rig->feed(a.usb, audio, kRate));
  ASSERT_TRUE(a.written(48000));
  const Json summary = a.h->ok("stop");
  EXPECT_EQ(summary["frames"], 48000);
  EXPECT_EQ(summary["xruns"], 0);
  EXPECT_EQ(summary["lostFrames"], 0);
  EXPECT_EQ(summary["droppedFrames"], 0);

  // The channel map swapped the pair.
  auto expected = as_24bit(audio);
  for (std::size_t i = 0; i + 1 < expected.size(); i += 2) std::swap(expected[i], expected[i + 1]);
  EXPECT_TRUE(take_samples(summary["parts"][0]["path"].get<std::string>()) == expected);
}

// A recording process killed mid-take leaves parts whose header lags the audio; `recover` makes
// them whole and every sample delivered before the kill is there.
TEST(AlsaRig, AfterSigkillRecoverKeepsEveryFrameTheTakeWrote) {
  RigApp a;
  const std::string key = a.input_named("EP-133 K.O. II")["key"];
  const std::filesystem::path data = a.dir.path / "recorder-data";
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    const std::string helper = kestrin::testing::beside_program(KESTRIN_RIG_RECORDER).string();
    ::execl(helper.c_str(), helper.c_str(), (a.dir.path / "rig").c_str(), data.c_str(), key.c_str(),
            "killed/take.wav", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  char line[256] = {};
  FILE* from = ::fdopen(out[0], "r");
  ASSERT_TRUE(std::fgets(line, sizeof line, from));
  std::fclose(from);
  ASSERT_STREQ(line, "recording\n");

  // The header follows the audio once a second of it; the audio reaches the file in pieces as
  // the writer's buffer fills. A second, then most of another, and the process is killed once
  // some of that is in the file.
  const auto audio = ramp(95040, 2);
  const auto take = data / "usb-recordings/killed/take.wav";
  auto size = [&] {
    std::error_code ec;
    const auto n = std::filesystem::file_size(take, ec);
    return ec ? 0 : n;
  };
  ASSERT_TRUE(a.rig->feed(a.usb, std::span(audio).first(96000), kRate));
  ASSERT_TRUE(eventually([&] { return size() == 44 + 48000 * 6; }));
  ASSERT_TRUE(a.rig->feed(a.usb, std::span(audio).subspan(96000), kRate));
  ASSERT_TRUE(eventually([&] { return size() > 44 + 48000 * 6; }));
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));

  const std::uint64_t frames = (size() - 44) / 6;
  std::filesystem::create_directories(a.h->home.path / "data");
  std::filesystem::rename(data / "usb-recordings", a.h->home.path / "data/usb-recordings");
  const Json report = a.h->ok("recover", Json{{"path", "killed/take.wav"}});
  EXPECT_EQ(report["repaired"], true);
  EXPECT_EQ(report["frames"], frames);
  auto fed = as_24bit(audio);
  fed.resize(frames * 2);
  EXPECT_TRUE(take_samples(a.h->home.path / "data/usb-recordings/killed/take.wav") == fed);
  EXPECT_EQ(a.h->ok("recover", Json{{"path", "killed/take.wav"}})["repaired"], false);
}

TEST(AlsaRig, AnUnpluggedCardEndsTheTakeWithWhatItDelivered) {
  RigApp a;
  a.h->ok("open", Json{{"options", Json{{"deviceId", a.input_named("EP-133 K.O. II")["key"]}}}});
  a.h->ok("record", Json{{"options", Json{{"path", "rig/unplugged.wav"}}}});
  const auto audio = ramp(4800, 2);
  ASSERT_TRUE(a.rig->feed(a.usb, audio, kRate));
  ASSERT_TRUE(a.written(4800));
  ASSERT_TRUE(a.h->clock->wait_for_sleeps(1));

  a.rig->unplug(a.usb);
  ASSERT_TRUE(eventually([&] { return !a.status()["deviceError"].is_null(); }));
  EXPECT_EQ(a.status()["deviceError"], audio::kDeviceNotAvailable);
  const std::size_t sleeps = a.h->clock->sleeps().size();
  a.h->clock->advance(std::chrono::milliseconds(50));
  ASSERT_TRUE(a.h->clock->wait_for_sleeps(sleeps + 1));
  ASSERT_TRUE(eventually([&] { return a.status()["recorder"]["deviceStopped"] == true; }));
  const Json summary = a.h->ok("stop");
  EXPECT_TRUE(take_samples(summary["parts"][0]["path"].get<std::string>()) == as_24bit(audio));
  EXPECT_TRUE(a.input_named("EP-133 K.O. II").is_null());
}

TEST(AlsaRig, AnInputThatStopsDeliveringFailsLikeAnUnpluggedOne) {
  RigApp a;
  a.h->ok("open", Json{{"options", Json{{"deviceId", a.input_named("HDA Intel PCH")["key"]}}}});
  a.h->ok("record", Json{{"options", Json{{"path", "rig/stalled.wav"}}}});
  ASSERT_TRUE(a.rig->feed(a.line, ramp(960, 2), kRate));
  ASSERT_TRUE(a.written(960));
  // The feed goes quiet; the watch counts the silence of the device, not of the room.
  for (auto waited = std::chrono::milliseconds(0);
       waited < capture::CaptureSession::kStallTimeout + std::chrono::milliseconds(50);
       waited += std::chrono::milliseconds(50)) {
    const std::size_t sleeps = a.h->clock->sleeps().size();
    a.h->clock->advance(std::chrono::milliseconds(50));
    ASSERT_TRUE(a.h->clock->wait_for_sleeps(sleeps + 1));
  }
  EXPECT_EQ(a.status()["deviceError"], capture::kInputStalled);
  ASSERT_TRUE(eventually([&] { return a.status()["recorder"]["deviceStopped"] == true; }));
  EXPECT_EQ(a.h->ok("stop")["frames"], 960);
}

// A card that overruns mid-take: the take goes on, the overrun is counted with the frames it lost,
// and the take holds what came before and after.
TEST(AlsaRig, AnOverrunIsCountedWithTheFramesItLost) {
  RigApp a;
  RigCard spec{"Scarlett", "Scarlett 2i2", 2};
  spec.driver = kestrin::testing::beside_program(KESTRIN_RIG_CARD_MODULE);
  const int card = a.rig->add(spec);
  const Json listed = a.input_named("Scarlett 2i2");
  EXPECT_EQ(listed["maxInputChannels"], 2);
  EXPECT_EQ(listed["sampleRates"], Json::parse("[48000]"));  // all the card's driver offers
  a.h->ok("open", Json{{"options", Json{{"deviceId", listed["key"]}}}});
  a.h->ok("record", Json{{"options", Json{{"path", "rig/overrun.wav"}}}});
  const auto before = ramp(4800, 2);
  ASSERT_TRUE(a.rig->feed(card, before, kRate));
  ASSERT_TRUE(a.written(4800));
  EXPECT_EQ(a.status()["recorder"]["xruns"], 0);

  a.rig->overrun(card);
  ASSERT_TRUE(a.rig->feed(card, ramp(480, 2, 4800), kRate));
  ASSERT_TRUE(eventually([&] { return a.status()["recorder"]["xruns"] == 1; }));
  EXPECT_EQ(a.status()["recorder"]["lostFrames"], 480);
  const auto after = ramp(4800, 2, 5280);
  ASSERT_TRUE(a.rig->feed(card, after, kRate));
  ASSERT_TRUE(a.written(9600));
  const Json summary = a.h->ok("stop");
  EXPECT_EQ(summary["xruns"], 1);
  EXPECT_EQ(summary["lostFrames"], 480);
  auto kept = as_24bit(before);
  for (auto s : as_24bit(after)) kept.push_back(s);
  EXPECT_TRUE(take_samples(summary["parts"][0]["path"].get<std::string>()) == kept);

  // Gone when its FIFO closes: the driver reports the card unplugged.
  a.h->ok("record", Json{{"options", Json{{"path", "rig/gone.wav"}}}});
  a.rig->close_feed(card);
  ASSERT_TRUE(eventually([&] { return !a.status()["deviceError"].is_null(); }));
  EXPECT_EQ(a.status()["deviceError"], audio::kDeviceNotAvailable);
  a.h->ok("stop");
}

TEST(AlsaRig, AMonitoredInputPlaysOnTheOutput) {
  RigApp a;
  a.h->ok("open", Json{{"options", Json{{"deviceId", a.input_named("EP-133 K.O. II")["key"]}}}});
  a.h->ok("monitor", Json{{"enabled", true}});
  const auto audio = ramp(4800, 2);
  ASSERT_TRUE(a.rig->feed(a.usb, audio, kRate));
  a.settle(a.usb);
  a.h->ok("monitor", Json{{"enabled", false}});
  const std::string heard = slurp(a.rig->monitor_output());
  ASSERT_GE(heard.size(), audio.size() * sizeof(float));
  EXPECT_EQ(std::memcmp(heard.data(), audio.data(), audio.size() * sizeof(float)), 0);
  EXPECT_EQ(a.h->call("monitor", Json{{"enabled", "yes"}}).is_error(), true);
}

}  // namespace
}  // namespace kestrin::capture_plugin
