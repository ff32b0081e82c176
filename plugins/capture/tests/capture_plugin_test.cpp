// The capture commands called through the dispatcher, in the order the recorder page calls
// them, against the scripted input.

#include "plugins/capture/capture_plugin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>

#include "platform/audio/alsa_audio_input.h"
#include "platform/audio/testing/fake_audio_input.h"
#include "platform/core/testing/eventually.h"
#include "platform/core/testing/fake_clock.h"
#include "platform/core/testing/temp_dir.h"
#include "plugins/capture/tests/harness.h"

namespace kestrin::capture_plugin {
namespace {

using audio::testing::FakeAudioInput;
using kestrin::testing::eventually;
using kestrin::testing::FakeClock;
using kestrin::testing::TempDir;

// Runs one session from start to end on a single harness. Every expected reply depends on the
// state left by the calls before it, so a step moved or added in the middle changes what the later
// ones must answer.
TEST(CapturePlugin, TheCommandsInSequenceReplyWithTheirKeysInOrder) {
  auto fake = std::make_shared<FakeAudioInput>();
  fake->set_default(fake->add_device(FakeAudioInput::simple("EP-133 K.O. II", 2)));
  // Each burst is 64 frames at 0.5 and 64 of silence, a cycle of 128 frames. One pump delivers 256
  // frames, so it holds exactly two cycles and the meter values below come out the same whichever
  // pump was last.
  fake->set_generator(FakeAudioInput::bursts(64, 64, 0.5f));
  Harness h(fake);

  // Nothing is open yet. The replies that need no input are read with ok, which fails the test on
  // an error; call is used where the expected reply is a refusal text.
  EXPECT_EQ(h.ok("availability"), Json::parse(R"({"available":true,"reason":null})"));
  EXPECT_EQ(h.ok("check_permission"), "granted");
  EXPECT_EQ(h.ok("request_permission"), "granted");
  EXPECT_EQ(h.call("open_settings").value(), "input capture isn't supported on this platform");
  EXPECT_EQ(h.ok("profiles").size(), 5u);
  EXPECT_EQ(h.ok("status"), Json::parse(R"({"session":null,"recorder":null,"deviceError":null})"));
  EXPECT_EQ(h.call("meters").value(), "no input is open");
  // With nothing open, close still succeeds and replies null, unlike meters, which is refused. The
  // page can therefore close without tracking whether an input is open.
  EXPECT_EQ(h.ok("close"), nullptr);

  const Json inputs = h.ok("list_inputs");
  ASSERT_EQ(inputs.size(), 1u);
  // The keys are compared as a list, so their order is part of what is checked. Adding, removing
  // or moving a field in a reply means changing the list here too.
  EXPECT_EQ(keys_of(inputs[0]),
            (std::vector<std::string>{"id", "key", "name", "isDefault", "maxInputChannels",
                                      "sampleRates", "profile", "busy"}));

  // The device is chosen by its key, not its id, although the option is called deviceId.
  const Json info = h.ok("open", Json{{"options", Json{{"deviceId", inputs[0]["key"]}}}});
  EXPECT_EQ(info["deviceName"], "EP-133 K.O. II");
  const Json status = h.ok("status");
  EXPECT_EQ(keys_of(status), (std::vector<std::string>{"session", "recorder", "deviceError"}));
  EXPECT_EQ(keys_of(status["recorder"]),
            (std::vector<std::string>{"recording", "armed", "autoStopped", "deviceStopped", "path",
                                      "channels", "sampleRate", "framesWritten", "seconds", "part",
                                      "droppedFrames", "dropouts", "xruns", "fault", "ready",
                                      "lostFrames"}));
  EXPECT_EQ(status["recorder"]["ready"], true);
  EXPECT_EQ(status["recorder"]["part"], 0);

  // Peaks reset with each read; the level and RMS are those of the latest 256 frames (a block
  // of 64 at 0.5 and 64 of silence, twice).
  fake->pump(1);
  // Half of the 256 frames are at 0.5 and half at 0, so the RMS is the square root of (128 * 0.25
  // / 256), about 0.3536, which equals 0.5 * sqrt(0.5).
  const Json meters = h.ok("meters");
  const Json latest = Json::parse(R"({"peak":0.5,"clipped":false,"level":0.5})");
  for (const auto& row : meters) {
    // These three are compared exactly, as 0.5 has an exact binary form. The RMS goes through a
    // square root and gets a tolerance instead.
    EXPECT_EQ(Json({{"peak", row["peak"]}, {"clipped", row["clipped"]}, {"level", row["level"]}}),
              latest);
    EXPECT_NEAR(row["rms"].get<double>(), 0.5 * std::sqrt(0.5), 1e-6);
  }
  // No frames were pumped since the last read. The peak is 0 because that read reset it, while the
  // level is still 0.5 because it is taken from the same latest frames.
  for (const auto& row : h.ok("meters")) {
    EXPECT_EQ(row["peak"], 0);
    EXPECT_EQ(row["level"], 0.5);
  }

  EXPECT_EQ(h.ok("record", Json{{"options", Json{{"path", "s1/take.wav"}}}}), nullptr);
  // The refused second take must leave the first one running: the summary further down still names
  // s1/take.wav and counts its frames without a gap.
  EXPECT_EQ(h.call("record", Json{{"options", Json{{"path", "s1/other.wav"}}}}).value(),
            "a take is already recording");
  fake->pump(2);
  // The marker replies its position within the take: two pumps of 256 frames make 512. The pump
  // made before record is not counted.
  EXPECT_EQ(h.ok("marker"), 512);
  fake->pump(2);
  Json recorder;
  // The written count can lag behind the pumped frames, so status is polled until all four pumps,
  // 4 * 256 = 1024 frames, are on record. The last polled recorder is kept for the checks that
  // follow.
  EXPECT_TRUE(eventually([&] {
    recorder = h.ok("status")["recorder"];
    return recorder["framesWritten"] == 1024;
  }));
  EXPECT_EQ(recorder["recording"], true);
  EXPECT_EQ(recorder["framesWritten"], 1024);
  const Json summary = h.ok("stop");
  EXPECT_EQ(keys_of(summary),
            (std::vector<std::string>{"parts", "channels", "sampleRate", "frames", "droppedFrames",
                                      "dropouts", "dropoutFrames", "xruns", "droppedMarkers",
                                      "cancelled", "lostFrames"}));
  EXPECT_EQ(summary["frames"], 1024);
  EXPECT_EQ(summary["parts"][0]["markers"], Json::parse("[512]"));
  EXPECT_EQ(keys_of(summary["parts"][0]),
            (std::vector<std::string>{"path", "frames", "bytes", "markers"}));
  // Unlike a second close, a second stop is an error.
  EXPECT_EQ(h.call("stop").value(), "no take is recording");

  const Json dir = h.ok("recordings_dir");
  EXPECT_EQ(dir, (h.home.path / "data/usb-recordings").string());
  EXPECT_EQ(summary["parts"][0]["path"],
            (h.home.path / "data/usb-recordings/s1/take.wav").string());
  // The path is given relative to the recordings folder, as it was for record, not as the absolute
  // path in the summary. Recovering a properly stopped take finds the same 1024 frames.
  const Json report = h.ok("recover", Json{{"path", "s1/take.wav"}});
  EXPECT_EQ(keys_of(report), (std::vector<std::string>{"repaired", "frames", "truncatedBytes"}));
  EXPECT_EQ(report["frames"], 1024);

  // Closing during a take replies that take's summary; a second close replies null.
  EXPECT_EQ(h.ok("record", Json{{"options", Json{{"path", "s1/second.wav"}}}}), nullptr);
  fake->pump(1);
  // The take is ended by the close itself, with no stop before it. It counts as finished, not
  // cancelled, and no stream may be left running afterwards.
  const Json closed = h.ok("close");
  EXPECT_EQ(closed["cancelled"], false);
  EXPECT_EQ(h.ok("close"), nullptr);
  EXPECT_EQ(fake->running_streams(), 0);

  // The harness grants a permission for this name, so the reply shows that the command itself
  // doesn't exist, not that it was forbidden.
  EXPECT_EQ(h.call("register_listener").value(), "Command register_listener not found");
}

TEST(CapturePlugin, ArgumentsAndSessionRefusals) {
  auto fake = std::make_shared<FakeAudioInput>();
  fake->set_default(fake->add_device(FakeAudioInput::simple("Mic", 2)));
  Harness h(fake);
  struct Case {
    const char* command;
    Json args;
    const char* error;
  };
  // No case leaves an input open, as both open calls are refused for their configuration, so the
  // cases don't depend on their order. The bad paths are refused with their own message even
  // though no input is open, which shows that arguments are checked before the session.
  const std::vector<Case> cases{
      {"record", Json{{"options", Json{{"path", "a.wav"}}}}, "no input is open"},
      // Refused by the bridge before the command runs, as every path the page names is.
      {"record", Json{{"options", Json{{"path", "../a.wav"}}}},
       "invalid args `options.path` for command `record`: take path refused: it contains \"..\""},
      {"record", Json{{"options", Json{{"path", "take\n2.wav"}}}},
       "invalid args `options.path` for command `record`: take path refused: names can't "
       "contain control characters"},
      {"recover", Json{{"path", "/etc/passwd"}},
       "invalid args `path` for command `recover`: take path refused: it must be relative to "
       "the recordings folder"},
      {"marker", Json::object(), "no input is open"},
      {"cancel", Json::object(), "no input is open"},
      {"open", Json{{"options", Json{{"ringSeconds", 0.1}}}},
       "invalid capture configuration: ring of 0.1 seconds is outside 0.25 to 60"},
      {"open", Json{{"options", Json{{"channelMap", {5}}}}},
       "invalid capture configuration: channel 5 doesn't exist on a 2-channel input"},
  };
  for (const auto& c : cases) {
    Response r = h.call(c.command, c.args);
    EXPECT_TRUE(r.is_error()) << c.command;
    EXPECT_EQ(r.value(), c.error) << c.command << " " << c.args.dump();
  }
  // A value of the wrong type is refused while the options are read. Only the start of the message
  // is compared, so the wording of the detail after it may change.
  Response bad = h.call("open", Json{{"options", Json{{"channels", "two"}}}});
  EXPECT_TRUE(bad.is_error());
  EXPECT_TRUE(bad.value().get<std::string>().starts_with("invalid args `options` for command "))
      << bad.value();
}

// A command waiting on a slow input holds a blocking-pool thread, never one of the few async
// workers every other plugin's commands run on.
TEST(CapturePlugin, WaitingCommandsLeaveTheAsyncWorkersFree) {
  auto fake = std::make_shared<FakeAudioInput>();
  fake->set_default(fake->add_device(FakeAudioInput::simple("Slow", 2)));
  // Set before anything is sent, so that the open below is sure to get stuck.
  fake->hold_builds(true);
  TempDir home;
  AppFolders folders = kestrin::testing::temp_folders();
  folders.data = home.path / "data";
  Builder b(AppIdentity{"Kestrin", "1.9.0", "app.kestrin.desktop"}, folders);
  b.plugin(plugin(fake, std::make_shared<FakeClock>()));
  Plugin other;
  other.name = "other";
  other.commands.add(Command::async("ping", [](CommandCall&) { return Response::json("pong"); }));
  b.plugin(std::move(other));
  PermissionSet permissions;
  for (auto name : {"open", "status", "close"}) permissions.grant(std::string(kPluginName), name);
  permissions.grant("other", "ping");
  b.permissions(std::move(permissions));
  kestrin::testing::TestApp app(std::move(b));

  // Sends a command without waiting for its reply. The responder shares ownership of the promise,
  // so it is still there when the reply comes after send has returned.
  auto send = [&](std::string command) {
    auto answer = std::make_shared<std::promise<Response>>();
    auto future = answer->get_future();
    app.app->invoke(Invocation{std::move(command), Json::object(), std::nullopt, "main"},
                    Responder([answer](Response r) { answer->set_value(std::move(r)); }));
    return future;
  };
  // Drains the main loop between the short waits, since this thread is the one that has to run it.
  // It gives up after 20 seconds, so a blocked command fails the test instead of hanging it.
  auto answered = [&](std::future<Response>& f) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (f.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
      if (app.main.drain(), std::chrono::steady_clock::now() > until) return false;
    return true;
  };
  // A failed ASSERT returns early with the builds still held. This is declared after app and so is
  // destroyed before it, which lets the stuck commands go before the app is torn down.
  struct Release {
    FakeAudioInput& input;
    ~Release() { input.hold_builds(false); }
  } release{*fake};
  // As many waiting capture commands as there are async workers, and more.
  std::vector<std::future<Response>> waiting;
  waiting.push_back(send("plugin:vantorel-capture|open"));
  // The status calls go out only once the open is known to be stuck, so they arrive while it is
  // still in progress.
  ASSERT_TRUE(fake->wait_for_held_builds(1));
  for (int i = 0; i < 3; ++i) waiting.push_back(send("plugin:vantorel-capture|status"));
  auto ping = send("plugin:other|ping");
  ASSERT_TRUE(answered(ping)) << "an unrelated command waited for the capture commands";
  EXPECT_EQ(ping.get().value(), "pong");

  fake->hold_builds(false);
  for (auto& f : waiting) ASSERT_TRUE(answered(f));
  EXPECT_EQ(waiting[0].get().value()["deviceName"], "Slow");
  // The status was sent during the open yet reports the opened session, so it waited for the open
  // to finish.
  EXPECT_EQ(waiting[1].get().value()["session"]["deviceName"], "Slow");
  app.call("plugin:vantorel-capture|close");
}

TEST(CapturePlugin, MonitoringTurnsTheInputsPlaybackOnAndOff) {
  auto fake = std::make_shared<FakeAudioInput>();
  fake->set_default(fake->add_device(FakeAudioInput::simple("Mic", 2)));
  Harness h(fake);
  EXPECT_EQ(h.call("monitor", Json{{"enabled", true}}).value(), "no input is open");
  h.ok("open");
  h.ok("monitor", Json{{"enabled", true}});
  EXPECT_TRUE(fake->monitoring());
  h.ok("monitor", Json{{"enabled", false}});
  EXPECT_FALSE(fake->monitoring());
  // From here on the fake refuses to start playback. The command must pass the error on, and
  // monitoring must stay off.
  fake->fail_monitor("no output");
  EXPECT_EQ(h.call("monitor", Json{{"enabled", true}}).value(), "audio device error: no output");
  EXPECT_FALSE(fake->monitoring());
  h.ok("close");
}

TEST(CapturePlugin, WithoutSoundCardsNoInputsAreListed) {
  TempDir proc;
  // An empty folder stands for both system folders the input reads, so it finds no cards whatever
  // the test machine has. That gives an empty list, not an error; only opening fails.
  Harness h(audio::make_alsa_audio_input({proc.path, proc.path}));
  EXPECT_EQ(h.ok("list_inputs"), Json::array());
  EXPECT_EQ(h.call("open").value(), "audio device error: there is no default input");
}

TEST(CapturePlugin, TheRecordingsFolderIsOnePlainName) {
  struct Case {
    const char* name;
    bool ok;
  };
  // One trailing slash is accepted, as "takes/" still names a single folder. Absolute paths,
  // nested paths, the dot names and the empty name are refused.
  for (const Case& c : std::vector<Case>{{"usb-recordings", true},
                                         {"takes/", true},
                                         {"a/b", false},
                                         {"/abs", false},
                                         {"..", false},
                                         {".", false},
                                         {"", false}}) {
    // The check returns the refusal text, or nothing when the name is good, hence the negation in
    // the comparison.
    auto refused = check_folder_name(c.name);
    EXPECT_EQ(!refused, c.ok) << c.name;
    if (refused) {
      EXPECT_EQ(*refused,
                "recordings folder must be one plain name, not \"" + std::string(c.name) + "\"");
    }
  }
}

}  // namespace
}  // namespace kestrin::capture_plugin
