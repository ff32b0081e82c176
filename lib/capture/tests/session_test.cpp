// The session and the take recorder against the scripted input: blocks are pumped on the test
// thread, the session's watch and deadlines run on a fake clock, and the writer thread is real.
// Also built with ThreadSanitizer (label `tsan`).

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "lib/capture/samples.h"
#include "lib/capture/scope.h"
#include "lib/capture/session.h"
#include "lib/capture/tests/wav_bytes.h"
#include "platform/audio/testing/fake_audio_input.h"
#include "platform/core/testing/eventually.h"
#include "platform/core/testing/fake_clock.h"
#include "platform/core/testing/temp_dir.h"

namespace kestrin::capture {
// Named, not anonymous: the target is compiled in batches, and a sibling file has helpers of
// the same names.
namespace session_test {

using audio::testing::FakeAudioInput;
using kestrin::testing::eventually;
using kestrin::testing::FakeClock;
using kestrin::testing::slurp;
using kestrin::testing::TempDir;

// The session shares the fakes by pointer, so a test can pump blocks and advance time while it
// runs. Declare the rig before the session: the session is then destroyed first, while the folder
// still exists.
struct Rig {
  TempDir dir;
  std::shared_ptr<FakeAudioInput> input = std::make_shared<FakeAudioInput>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<fs::Fs> fs = std::make_shared<fs::PosixFs>();
  std::shared_ptr<LiveTakes> live = std::make_shared<LiveTakes>();

  SessionDeps deps() const { return {input, clock, fs, live}; }

  CaptureResult<std::unique_ptr<CaptureSession>> open(SessionOptions o = {}) {
    return CaptureSession::open(o, deps());
  }

  // Creates "rec" if needed and returns a free path without creating the file. A name whose file
  // already exists is refused, so takes within one test need different names. EXPECT is used
  // because gtest's ASSERT can't appear in a function that returns a value.
  fs::Path take(const std::string& rel) {
    auto scope = TakeScope::open(*fs, dir.path / "rec");
    EXPECT_TRUE(scope);
    auto p = scope->create_take_path(*fs, rel);
    EXPECT_TRUE(p) << (p ? "" : p.error().text());
    return *p;
  }
};

// Takes the result by value, so a session that did open is destroyed when the call ends. The text
// "opened" turns an unexpected success into a readable mismatch.
std::string opened_error(CaptureResult<std::unique_ptr<CaptureSession>> r) {
  return r ? std::string("opened") : r.error().text();
}

float generator_value(const FakeAudioInput::Generator& g, std::uint64_t f, std::uint16_t c) {
  return g(f, c);
}

TEST(TakeRecorder, RecordMarkerStopWritesTheGeneratorsSamplesAt24Bits) {
  Rig r;
  r.input->set_default(r.input->add_device(FakeAudioInput::simple("Desk Mic", 2)));
  r.input->set_block_frames(256);
  const auto gen = FakeAudioInput::sine(440.0f, 0.8f, 48000);
  r.input->set_generator(gen);
  auto s = r.open();
  ASSERT_TRUE(s) << s.error().text();
  Recorder& rec = (*s)->recorder();

  r.input->pump(2);  // before the take: metered, never recorded
  ASSERT_TRUE(rec.record(r.take("a/take.wav"), {}));
  r.input->pump(4);
  auto marker = rec.marker();
  ASSERT_TRUE(marker);
  // Markers count from the take's first frame: four blocks of 256 give 1024, although the stream
  // itself has reached 1536.
  EXPECT_EQ(*marker, 1024u);
  r.input->pump(2);
  ASSERT_TRUE(eventually([&] { return rec.status().frames_written == 1536; }));
  auto summary = rec.finish(TakeCommand::Stop);
  ASSERT_TRUE(summary) << summary.error().text();

  std::vector<std::int32_t> expected;
  // The generator counts frames from the start of the stream. Two blocks of 256 passed before the
  // take, so its first sample is stream frame 512. Channels run in the inner loop to match the
  // interleaved order in the file.
  for (std::uint64_t f = 512; f < 512 + 1536; ++f)
    for (std::uint16_t c = 0; c < 2; ++c) expected.push_back(to_24bit(generator_value(gen, f, c)));
  ASSERT_EQ(summary->parts.size(), 1u);
  EXPECT_EQ(summary->frames, 1536u);
  EXPECT_FALSE(summary->cancelled);
  // Empty, not 0: this input wasn't set to report overruns, so their number is unknown.
  EXPECT_EQ(summary->xruns, std::nullopt);
  EXPECT_EQ(summary->parts[0].markers, std::vector<std::uint32_t>{1024});
  EXPECT_EQ(slurp(summary->parts[0].path), testing::take_file(2, 48000, expected, {1024}));
  EXPECT_EQ(to_json(*summary)["parts"][0]["path"], (r.dir.path / "rec/a/take.wav").string());

  // The ring came back: a second take starts at once with the next generation.
  ASSERT_TRUE(rec.record(r.take("b.wav"), {}));
  EXPECT_EQ(rec.shared()->fence.generation(), 2u);
  // close() also ends the take still open. The outer result tells whether closing worked, the
  // inner one whether there was a take; nothing was pumped into this one, so it has 0 frames.
  auto second = (*s)->close();
  ASSERT_TRUE(second);
  ASSERT_TRUE(*second);
  EXPECT_EQ((*second)->frames, 0u);
  EXPECT_EQ(r.input->running_streams(), 0);
}

TEST(TakeRecorder, CancelKeepsThePartsWrittenSoFar) {
  Rig r;
  r.input->set_default(r.input->add_device(FakeAudioInput::simple("Mic", 1)));
  r.input->set_generator(FakeAudioInput::bursts(100, 100, 0.5f));
  auto s = r.open();
  ASSERT_TRUE(s);
  Recorder& rec = (*s)->recorder();
  ASSERT_TRUE(rec.record(r.take("c.wav"), {}));
  r.input->pump(3);
  ASSERT_TRUE(eventually([&] { return rec.status().frames_written == 768; }));
  // Cancel deletes nothing: the part stays on disk with all its audio, and the summary marks the
  // take as cancelled.
  auto summary = rec.finish(TakeCommand::Cancel);
  ASSERT_TRUE(summary);
  EXPECT_TRUE(summary->cancelled);
  ASSERT_EQ(summary->parts.size(), 1u);
  EXPECT_EQ(summary->parts[0].frames, 768u);
  // Mono at 3 bytes a sample: 44 + 2304 = 2348 bytes. Without markers no cue chunk follows the
  // audio.
  EXPECT_EQ(slurp(summary->parts[0].path).size(), 44u + 768u * 3u);
  EXPECT_EQ(rec.finish(TakeCommand::Stop).error().text(), "no take is recording");
}

TEST(TakeRecorder, TriggerArmsThenRecordsAndSilenceStopsTheTake) {
  Rig r;
  r.input->set_default(r.input->add_device(FakeAudioInput::simple("Mic", 2, 8000, 8000)));
  r.input->set_block_frames(100);
  // 1000 frames of silence, then 2000 loud frames, then silence.
  r.input->set_generator(
      [](std::uint64_t f, std::uint16_t) { return f >= 1000 && f < 3000 ? 0.5f : 0.0f; });
  SessionOptions slow;
  slow.sample_rate = 8000;
  auto s = r.open(slow);
  ASSERT_TRUE(s);
  Recorder& rec = (*s)->recorder();
  TakeOptions o;
  o.trigger = TriggerOptions{-40.0f, 10};  // 80 frames of pre-roll at 8 kHz
  o.auto_stop = AutoStopOptions{-60.0f, 1.0f};
  ASSERT_TRUE(rec.record(r.take("t.wav"), o));
  // Five blocks are 500 frames, all before the sound at frame 1000, so the take must be armed with
  // nothing written.
  r.input->pump(5);
  ASSERT_TRUE(eventually([&] { return rec.status().frames_written == 0 && rec.status().armed; }));
  EXPECT_FALSE(rec.status().recording);
  // 110 blocks of 100 bring the stream to frame 11500. The sound ends at 3000 and one second of
  // silence is 8000 frames, so the stop falls at 11000 and the last 500 frames must stay out of
  // the take.
  r.input->pump(110);  // through the loud stretch and 1 s of silence
  ASSERT_TRUE(eventually([&] { return rec.status().auto_stopped; }));
  EXPECT_FALSE(rec.status().recording);  // the take is closed to the callback
  // Auto-stop closes the take to new audio but doesn't end it: the recorder stays occupied until
  // finish collects the summary.
  EXPECT_EQ(rec.record(r.take("u.wav"), {}).error().text(), "a take is already recording");
  auto summary = rec.finish(TakeCommand::Stop);
  ASSERT_TRUE(summary) << summary.error().text();
  // The take runs from frame 920, 80 before the sound, to frame 11000, which makes 10080 frames.
  EXPECT_EQ(summary->frames, 80u + 2000u + 8000u);
}

TEST(TakeRecorder, ATriggerThatNeverFiresLeavesNoFile) {
  Rig r;
  r.input->set_default(r.input->add_device(FakeAudioInput::simple("Mic", 1)));
  auto s = r.open();
  ASSERT_TRUE(s);
  Recorder& rec = (*s)->recorder();
  TakeOptions o;
  o.trigger = TriggerOptions{-20.0f, 100};
  const auto path = r.take("quiet.wav");
  ASSERT_TRUE(rec.record(path, o));
  r.input->pump(4);
  // A marker is accepted while the trigger is still waiting. With no audio to attach it to, it
  // disappears without counting as dropped.
  ASSERT_TRUE(rec.marker());
  auto summary = rec.finish(TakeCommand::Stop);
  ASSERT_TRUE(summary);
  EXPECT_TRUE(summary->parts.empty());
  EXPECT_EQ(summary->frames, 0u);
  EXPECT_EQ(summary->dropped_markers, 0u);
  // record() accepted this path, yet no file is there: a take with a trigger creates its file only
  // once the trigger fires.
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(TakeRecorder, OptionChecksRefuseWithTheirTexts) {
  Rig r;
  r.input->set_default(r.input->add_device(FakeAudioInput::simple("Mic", 1)));
  auto s = r.open();
  ASSERT_TRUE(s);
  Recorder& rec = (*s)->recorder();
  struct Case {
    TakeOptions options;
    const char* error;  // empty: accepted
  };
  auto trig = [](float db, std::uint32_t ms = 100) {
    TakeOptions o;
    o.trigger = TriggerOptions{db, ms};
    return o;
  };
  auto stop = [](float db, float after) {
    TakeOptions o;
    o.auto_stop = AutoStopOptions{db, after};
    return o;
  };
  auto bytes = [](std::uint64_t n) {
    TakeOptions o;
    o.max_file_bytes = n;
    return o;
  };
  // The limits themselves are allowed: -12 dBFS, 500 ms, -80 dBFS, 1 s and 6204 bytes pass, while
  // the refused rows lie beyond them.
  const std::vector<Case> cases{
      {trig(-12), ""},
      {trig(-60, 500), ""},
      {trig(-11.5f),
       "invalid capture configuration: trigger threshold -11.5 dBFS is outside -60 to -12"},
      {trig(-60, 501), "invalid capture configuration: pre-roll 501 ms is longer than 500 ms"},
      {stop(-80, 1), ""},
      {stop(-81, 1),
       "invalid capture configuration: silence threshold -81 dBFS is outside -80 to -12"},
      {stop(-40, 0.5f),
       "invalid capture configuration: auto-stop after 0.5 s is outside 1 to 60 s"},
      {bytes(6203), "invalid capture configuration: max_file_bytes 6203 leaves no room for audio"},
      {bytes(6204), ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto got = rec.record(r.take("o" + std::to_string(n++) + ".wav"), c.options);
    if (*c.error == '\0') {
      EXPECT_TRUE(got) << got.error().text();
      // Ended at once, because a take left open would make the next record fail with "a take is
      // already recording".
      ASSERT_TRUE(rec.finish(TakeCommand::Cancel));
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), c.error);
      // Bad options must be turned down before the ring is given to a take, or the next row
      // couldn't record.
      EXPECT_TRUE(rec.ring_present());
    }
  }
}

TEST(TakeRecorder, ReadsTakeOptionsAsObjectOrArray) {
  // The object form goes by key and ignores the unknown "x". The nested trigger uses the array
  // form, where the missing second value falls back to a pre-roll of 100 ms.
  auto o = read_take_options(Json::parse(
      R"({"path":"a.wav","maxFileBytes":9000,"trigger":[-30],"autoStop":{"thresholdDb":-70,"afterSeconds":2},"x":1})"));
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->path, "a.wav");
  EXPECT_EQ(o->max_file_bytes, 9000u);
  EXPECT_EQ(o->trigger->threshold_db, -30.0f);
  EXPECT_EQ(o->trigger->pre_roll_ms, 100u);
  EXPECT_EQ(o->auto_stop->after_seconds, 2.0f);
  // The array form goes by position, with null for an option left out. Only the path is required,
  // as the two refusals below show: one lacks it, the other gives a number.
  auto a = read_take_options(Json::parse(R"(["b.wav", null, null, null])"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->path, "b.wav");
  EXPECT_FALSE(read_take_options(Json::parse(R"({"maxFileBytes":1})")));
  EXPECT_FALSE(read_take_options(Json::parse(R"({"path":5})")));
}

TEST(CaptureSession, StreamErrorStopsTheInputWithinOneWatch) {
  Rig r;
  r.input->set_default(r.input->add_device(FakeAudioInput::simple("Mic", 2)));
  auto s = r.open();
  ASSERT_TRUE(s);
  Recorder& rec = (*s)->recorder();
  ASSERT_TRUE(rec.record(r.take("e.wav"), {}));
  r.input->pump(2);
  // The watch must already be asleep when the error is reported; otherwise a pass under way could
  // notice it early, and the check that the input isn't stopped yet would race.
  ASSERT_TRUE(r.clock->wait_for_sleeps(1));
  r.input->report_error(std::string(audio::kDeviceNotAvailable));
  EXPECT_EQ((*s)->device_error(), std::string(audio::kDeviceNotAvailable));
  EXPECT_FALSE(rec.shared()->device_stopped.load());
  // Enough fake time for one wake-up. The second sleep shows that the pass is over, so the flag
  // can then be read without polling.
  r.clock->advance(std::chrono::milliseconds(50));
  ASSERT_TRUE(r.clock->wait_for_sleeps(2));  // the watch looked once and waits again
  EXPECT_TRUE(rec.shared()->device_stopped.load());

  ASSERT_TRUE(eventually([&] { return rec.status().device_stopped; }));
  auto summary = rec.finish(TakeCommand::Stop);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->frames, 512u);  // what arrived before the failure is kept
  EXPECT_EQ(rec.record(r.take("f.wav"), {}).error().text(),
            "audio device error: the input stopped; open it again to record");
  EXPECT_FALSE(std::filesystem::exists(r.dir.path / "rec/g.wav"));
}

TEST(CaptureSession, OverrunsCountForTheTakeWithTheFramesTheyLost) {
  Rig r;
  r.input->set_default(r.input->add_device(FakeAudioInput::simple("Mic", 2)));
  r.input->set_reports_overruns(true);
  auto s = r.open();
  ASSERT_TRUE(s);
  Recorder& rec = (*s)->recorder();
  r.input->pump(1);
  r.input->report_overrun(300);  // before the take: not the take's
  ASSERT_TRUE(rec.record(r.take("o.wav"), {}));
  // Both counts start at 0 with the take, although the input has already reported 300 lost frames.
  EXPECT_EQ(rec.status().xruns, 0u);
  EXPECT_EQ(rec.status().lost_frames, 0u);
  r.input->pump(2);
  r.input->report_overrun(480);
  r.input->report_overrun(20);
  r.input->pump(2);
  // Two overruns, 480 + 20 = 500 frames: how often it happened and how much was lost are counted
  // separately.
  EXPECT_EQ(rec.status().xruns, 2u);
  EXPECT_EQ(rec.status().lost_frames, 500u);
  auto summary = rec.finish(TakeCommand::Stop);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->xruns, 2u);
  EXPECT_EQ(summary->lost_frames, 500u);

  // An input that reports none leaves both unknown.
  Rig quiet;
  quiet.input->set_default(quiet.input->add_device(FakeAudioInput::simple("Mic", 2)));
  auto q = quiet.open();
  ASSERT_TRUE(q);
  ASSERT_TRUE((*q)->recorder().record(quiet.take("q.wav"), {}));
  // No value instead of 0, because 0 would claim that nothing was lost.
  EXPECT_FALSE((*q)->recorder().status().xruns);
  EXPECT_FALSE((*q)->recorder().status().lost_frames);
}

TEST(CaptureSession, AFenceThatStaysOccupiedLosesTheRing) {
  Rig r;
  r.input->set_default(r.input->add_device(FakeAudioInput::simple("Mic", 1)));
  auto s = r.open();
  ASSERT_TRUE(s);
  Recorder& rec = (*s)->recorder();

  // A word left non-zero refuses the next take, and the ring stays.
  rec.shared()->fence.reset(1);
  // The word is set by hand to look like a callback still inside. No take has started yet, so
  // refusing costs nothing and the ring can be kept.
  EXPECT_EQ(rec.record(r.take("x.wav"), {}).error().text(),
            "the audio thread did not leave the capture section in time");
  EXPECT_TRUE(rec.ring_present());
  rec.shared()->fence.reset(0);

  // A callback that never leaves the section: the take ends cancelled and the ring is lost.
  ASSERT_TRUE(rec.record(r.take("y.wav"), {}));
  r.input->pump(1);
  {
    // The test enters the fence as the audio callback would and holds the ticket through finish.
    // The non-zero generation shows that the entry counted for the open take. If the ticket were
    // released before finish, the section would be empty in time and the ring would survive.
    CaptureTicket stuck = rec.shared()->fence.enter();
    ASSERT_NE(stuck.generation(), 0u);
    auto summary = rec.finish(TakeCommand::Stop);
    ASSERT_TRUE(summary);
    EXPECT_TRUE(summary->cancelled);
  }
  // The ticket has been released by now and the ring is still gone: a late exit doesn't bring it
  // back, and the next record asks for the input to be reopened.
  EXPECT_FALSE(rec.status().ready);
  EXPECT_EQ(rec.record(r.take("z.wav"), {}).error().text(),
            "the capture ring is unavailable after a stalled writer; reopen the input");
}

TEST(CaptureSession, RateAndChannelChoiceAndItsRefusals) {
  using audio::SampleFormat;
  using audio::SupportedRange;
  struct Case {
    const char* name;
    FakeAudioInput::Device device;
    SessionOptions options;
    const char* error;  // empty: opens
    // The zeros serve the refused rows, which leave the loop before these are read. channels is
    // what the input delivers, recorded what is kept after the channel map.
    std::uint32_t rate = 0;
    std::uint16_t channels = 0;
    std::uint16_t recorded = 0;
  };
  auto with = [](auto f) {
    SessionOptions o;
    f(o);
    return o;
  };
  // Such a device offers only its full channel count, so asking a 12-channel one for 2 is refused.
  // The same explains the profile rows: a cap of 12 fails on a 16-channel input, while an
  // 8-channel input lies below the cap and opens with 8.
  auto dev = [](const char* name, std::uint16_t ch, std::uint32_t lo, std::uint32_t hi) {
    return FakeAudioInput::simple(name, ch, lo, hi);
  };
  const std::vector<Case> cases{
      {"requested rate it cannot run falls back", dev("Mic", 2, 48000, 48000),
       with([](auto& o) { o.sample_rate = 96000; }), "", 48000, 2, 2},
      {"44.1 kHz only", dev("Mic", 2, 44100, 44100), {}, "", 44100, 2, 2},
      {"requested rate honoured", dev("Mic", 2, 8000, 96000),
       with([](auto& o) { o.sample_rate = 96000; }), "", 96000, 2, 2},
      {"integer formats",
       {"Mic", {}, {SupportedRange{48000, 48000, 2, SampleFormat::I16}}},
       {},
       "",
       48000,
       2,
       2},
      {"only the full channel count", dev("Mixer", 12, 48000, 48000),
       with([](auto& o) { o.channels = 2; }),
       "audio device error: the input offers no 2-channel stream at a usable rate and format"},
      {"profile caps channels",
       dev("TX-6 USB", 16, 48000, 48000),
       {},
       "audio device error: the input offers no 12-channel stream at a usable rate and format"},
      {"profile above the input", dev("TX-6 USB", 8, 48000, 48000), {}, "", 48000, 8, 8},
      {"ring too short", dev("Mic", 2, 48000, 48000), with([](auto& o) { o.ring_seconds = 0.2; }),
       "invalid capture configuration: ring of 0.2 seconds is outside 0.25 to 60"},
      {"ring too long", dev("Mic", 2, 48000, 48000), with([](auto& o) { o.ring_seconds = 61; }),
       "invalid capture configuration: ring of 61 seconds is outside 0.25 to 60"},
      {"ring bounds", dev("Mic", 2, 48000, 48000), with([](auto& o) { o.ring_seconds = 0.25; }), "",
       48000, 2, 2},
      {"map past the input", dev("Mic", 2, 48000, 48000), with([](auto& o) {
         // Map entries count from 0, so a 2-channel input has 0 and 1, and 2 is the first that
         // doesn't exist.
         o.channel_map = {0, 2};
       }),
       "invalid capture configuration: channel 2 doesn't exist on a 2-channel input"},
      {"repeated map entries", dev("Mic", 2, 48000, 48000), with([](auto& o) {
         // One source may be recorded twice: the length of the map, not the number of distinct
         // channels, gives the recorded count of 2.
         o.channel_map = {1, 1};
       }),
       "", 48000, 2, 2},
      {"too many mapped", dev("Mic", 2, 48000, 48000),
       with([](auto& o) { o.channel_map = std::vector<std::uint16_t>(65, 0); }),
       "invalid capture configuration: at most 64 channels can be recorded"},
      {"a 65-channel input",
       dev("Big", 65, 48000, 48000),
       {},
       "invalid capture configuration: at most 64 channels can be recorded"},
      {"no channels", dev("Mic", 2, 48000, 48000), with([](auto& o) { o.channels = 0; }),
       "audio device error: the input offers no 0-channel stream at a usable rate and format"},
  };
  for (const auto& c : cases) {
    Rig r;
    r.input->set_default(r.input->add_device(c.device));
    auto s = r.open(c.options);
    if (*c.error) {
      EXPECT_EQ(opened_error(std::move(s)), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(s) << c.name << ": " << s.error().text();
    EXPECT_EQ((*s)->info().sample_rate, c.rate) << c.name;
    EXPECT_EQ((*s)->info().input_channels, c.channels) << c.name;
    EXPECT_EQ((*s)->info().recorded_channels, c.recorded) << c.name;
    // The info could name one rate while the stream was requested at another, so the configuration
    // the input received is checked as well.
    EXPECT_EQ(r.input->last_config()->rate, c.rate) << c.name;
  }
}

TEST(CaptureSession, ChoosesTheInputByKeyOrName) {
  Rig r;
  // Two inputs share a name and differ only in their key, and no default is set. So the key picks
  // one, the shared name is refused as ambiguous, and leaving the id out fails too.
  r.input->add_device(FakeAudioInput::simple("Twin", 2, 48000, 48000, "usb:1:2:A:0"));
  r.input->add_device(FakeAudioInput::simple("Twin", 2, 48000, 48000, "usb:1:2:B:0"));
  r.input->add_device(FakeAudioInput::simple("Solo", 1, 48000, 48000));
  struct Case {
    std::optional<std::string> id;
    const char* result;  // the device name, or the error
  };
  for (const Case& c : std::vector<Case>{
           {std::nullopt, "audio device error: there is no default input"},
           {"usb:1:2:B:0", "Twin"},
           {"Solo", "Solo"},
           {"Twin",
            "audio device error: more than one input is called \"Twin\"; choose one from the input "
            "list"},
           {"Gone", "audio device error: input \"Gone\" isn't connected"},
       }) {
    SessionOptions o;
    o.device_id = c.id;
    auto s = r.open(o);
    EXPECT_EQ(s ? (*s)->info().device_name : s.error().text(), c.result) << c.id.value_or("-");
  }
  r.input->fail_build(std::string(audio::kConfigNotSupported));
  SessionOptions o;
  o.device_id = "Solo";
  EXPECT_EQ(opened_error(r.open(o)),
            "audio device error: The requested stream configuration is not supported by the "
            "device.");
  // An injected failure stays until it is cleared. Without this the build would fail again and the
  // start error would never be reached.
  r.input->fail_build(std::nullopt);
  r.input->fail_start(audio::backend_error("-9"));
  EXPECT_EQ(opened_error(r.open(o)),
            "audio device error: A backend-specific error has occurred: -9");
}

TEST(CaptureSession, AnInputThatNeverStartsTimesOut) {
  Rig r;
  r.input->set_default(r.input->add_device(FakeAudioInput::simple("Mic", 2)));
  r.input->hold_builds(true);
  std::optional<CaptureResult<std::unique_ptr<CaptureSession>>> result;
  // open() blocks until the input starts or the deadline passes, so it needs its own thread while
  // the test drives the clock.
  std::thread opener([&] { result = r.open(); });
  // Time may move only once the deadline is registered. Advancing earlier would leave open()
  // waiting for 5 more seconds that never come.
  ASSERT_TRUE(eventually([&] { return r.clock->pending_timers() == 1; }));
  r.clock->advance(std::chrono::seconds(5));
  opener.join();
  // result is written by the other thread without a lock, so it may be read only after the join.
  ASSERT_TRUE(result);
  EXPECT_EQ(opened_error(std::move(*result)), "audio device error: the input didn't start in time");
  // The late thread finds nobody waiting and drops its stream.
  r.input->hold_builds(false);
  // The build has to be awaited first: before it, no stream is running anyway, and the next check
  // would pass without proving that the late stream was dropped.
  EXPECT_TRUE(eventually([&] { return r.input->streams_built() == 1; }));
  EXPECT_TRUE(eventually([&] { return r.input->running_streams() == 0; }));
}

TEST(CaptureSession, SessionInfoJsonKeepsItsKeysInOrder) {
  Rig r;
  r.input->set_default(r.input->add_device(FakeAudioInput::simple("EP-133 K.O. II", 2)));
  auto s = r.open();
  ASSERT_TRUE(s);
  const Json j = to_json((*s)->info());
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // An object sorted by key would put "android" first, so this also requires the Json type to keep
  // insertion order.
  EXPECT_EQ(keys, (std::vector<std::string>{"deviceName", "inputChannels", "recordedChannels",
                                            "sampleRate", "sampleFormat", "profile", "android"}));
  EXPECT_EQ(j["profile"]["id"], "ep-133");
  EXPECT_EQ(j["sampleFormat"], "f32");
}

}  // namespace session_test
}  // namespace kestrin::capture
