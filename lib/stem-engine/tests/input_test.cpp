/*
 * Checks how prepare_input turns an audio file into a 44.1 kHz, 16-bit stereo WAV, together with
 * the sample conversion and the duration probe beside it. The first half encodes small files into
 * a TempDir, converts them with the real codecs through prepare, and reads header fields and
 * samples back from the bytes on disk. The middle part swaps InputCodecs for a SilentSource and,
 * where rates differ, a ScriptedResampler, so long tracks, resampler delay, progress and
 * cancellation come down to counting frames and blocks. The closing tests cover files that point
 * at other addresses, a read that stalls, extreme sample rates and declared_duration.
 */
#include "lib/stem-engine/input.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <numbers>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "lib/stem-engine/progress.h"
#include "lib/stem-engine/tests/encoded_audio.h"
#include "platform/core/testing/temp_dir.h"

namespace std {
// Readable failures: the frame count or the error text.
inline void PrintTo(const expected<uint64_t, string>& e, ostream* os) {
  // GoogleTest finds PrintTo by argument-dependent lookup, so this overload has to sit in the
  // namespace of std::expected to be picked up.
  if (e)
    *os << "frames " << *e;
  else
    *os << "error \"" << e.error() << '"';
}
}  // namespace std

namespace vantorel_stem_engine {
namespace {

using namespace std::string_literals;

using kestrin::testing::slurp;
using kestrin::testing::TempDir;
using testing::encode_audio;
using testing::EncodeSpec;

// Builds a little-endian value from its highest byte down. The cast to unsigned char matters where
// char is signed: a byte of 0x80 or more would otherwise sign-extend and set the upper bits of the
// result.
std::uint32_t u32_at(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// Reads one sample of a stereo 16-bit WAV with a 44-byte header, at 4 bytes a frame and 2 a
// channel. Frame 10 of channel 1 starts at byte 44 + 40 + 2 = 86. There is no bounds check, so
// callers first assert that the conversion succeeded and stay within its frame count.
std::int16_t sample_at(const std::string& wav, std::uint64_t frame, int channel) {
  const std::size_t at = 44 + frame * 4 + channel * 2;
  return static_cast<std::int16_t>(static_cast<unsigned char>(wav[at]) |
                                   (static_cast<unsigned char>(wav[at + 1]) << 8));
}

// The peak of 0.5 stays well inside full scale, so neither the encoder nor the resampler has a
// reason to clip it.
float sine(double freq, int rate, std::uint64_t frame) {
  return static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * freq * double(frame) / rate));
}

// Runs the real codecs with no progress reporting and a cancel flag that stays false, so a failure
// comes from the files or the range.
std::expected<std::uint64_t, std::string> prepare(const std::filesystem::path& in,
                                                  const std::filesystem::path& out,
                                                  std::optional<TimeRange> range = std::nullopt) {
  std::atomic<bool> cancel{false};
  return prepare_input(in, out, range, nullptr, cancel);
}

// The output length must be the source duration at 44.1 kHz, to the frame. This includes the lossy
// formats, whose codecs add padding that must not reach the output.
TEST(InputPreparation, EveryFormatGivesTheExactFrameCountAtFortyFourOne) {
  struct Case {
    const char* file;
    EncodeSpec spec;
    std::uint64_t frames;
  };
  const auto tone = [](int rate) {
    return [rate](int, std::uint64_t f) { return sine(440, rate, f); };
  };
  // The last number is spec frames × 44,100 / spec rate: 96,000 mono frames at 48 kHz last 2 s and
  // give 88,200, while sources already at 44.1 kHz keep their count.
  const Case cases[] = {
      {"a.wav", {"wav", "pcm_s16le", 44100, 2, 44100, tone(44100)}, 44100},
      {"b.wav", {"wav", "pcm_s16le", 48000, 2, 48000, tone(48000)}, 44100},
      {"mono.wav", {"wav", "pcm_s16le", 48000, 1, 96000, tone(48000)}, 88200},
      {"six.wav", {"wav", "pcm_s16le", 44100, 6, 30000, tone(44100)}, 30000},
      {"c.flac", {"flac", "flac", 48000, 2, 48000, tone(48000)}, 44100},
      {"d.aiff", {"aiff", "pcm_s16be", 22050, 2, 22050, tone(22050)}, 44100},
      {"e.mp3", {"mp3", "libmp3lame", 48000, 2, 48000, tone(48000)}, 44100},
      {"f.ogg", {"ogg", "libopus", 48000, 2, 48000, tone(48000)}, 44100},
      {"g.oga", {"ogg", "flac", 44100, 1, 30000, tone(44100)}, 30000},
      {"j.ogg", {"ogg", "libvorbis", 48000, 2, 48000, tone(48000)}, 44100},
      {"k.ogg", {"ogg", "libvorbis", 44100, 1, 30000, tone(44100)}, 30000},
      {"h.m4a", {"ipod", "aac", 48000, 2, 48000, tone(48000)}, 44100},
      {"i.m4a", {"ipod", "aac", 44100, 1, 44100, tone(44100)}, 44100},
  };
  TempDir dir;
  for (const auto& c : cases) {
    // An absent encoder counts as a failure but does not end the loop, so the remaining formats
    // are still checked.
    if (!testing::has_encoder(c.spec.encoder)) {
      ADD_FAILURE() << "this FFmpeg cannot write " << c.spec.encoder;
      continue;
    }
    ASSERT_EQ(encode_audio(dir / c.file, c.spec), "");
    auto frames = prepare(dir / c.file, dir / "input.wav");
    ASSERT_TRUE(frames) << c.file << ": " << frames.error();
    EXPECT_EQ(*frames, c.frames) << c.file;
    // The cases share one output path, so the size check below would also catch bytes left over
    // from a longer earlier result.
    const std::string wav = slurp(dir / "input.wav");
    ASSERT_EQ(wav.size(), 44 + c.frames * 4) << c.file;
    // Bytes 40 and 4 hold the data size and the RIFF size. The latter covers the file minus its
    // first 8 bytes: 44 + data - 8 = data + 36.
    EXPECT_EQ(u32_at(wav, 40), c.frames * 4);
    EXPECT_EQ(u32_at(wav, 4), c.frames * 4 + 36);
  }
}

TEST(InputPreparation, WritesTheFixedHeader) {
  TempDir dir;
  ASSERT_EQ(encode_audio(dir / "a.wav", {"wav", "pcm_s16le", 44100, 2, 10, {}}), "");
  ASSERT_TRUE(prepare(dir / "a.wav", dir / "input.wav"));
  const std::string wav = slurp(dir / "input.wav");
  // Ten frames make 40 data bytes (0x28), and 40 + 36 = 76 (0x4c) is the RIFF size. The explicit
  // length of 44 is needed because the text contains NUL bytes, which would end a plain C string.
  // The literal must stay split before "data": d and a are hex digits and would be read as part of
  // the \x00 in front of them.
  const std::string expected_head(
      "RIFF\x4c\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x02\x00"
      "\x44\xac\x00\x00\x10\xb1\x02\x00\x04\x00\x10\x00"
      "data\x28\x00\x00\x00",
      44);
  EXPECT_EQ(wav.substr(0, 44), expected_head);
}

TEST(InputPreparation, ChannelsMapToStereo) {
  TempDir dir;
  // Each channel holds its own level, so the output shows which ones were kept.
  const auto levels = [](int c, std::uint64_t) { return 0.1f * float(c + 1); };
  ASSERT_EQ(encode_audio(dir / "six.wav", {"wav", "pcm_s16le", 44100, 6, 100, levels}), "");
  ASSERT_EQ(encode_audio(dir / "mono.wav", {"wav", "pcm_s16le", 44100, 1, 100, levels}), "");
  ASSERT_TRUE(prepare(dir / "six.wav", dir / "six-out.wav"));
  ASSERT_TRUE(prepare(dir / "mono.wav", dir / "mono-out.wav"));
  const std::string six = slurp(dir / "six-out.wav");
  const std::string mono = slurp(dir / "mono-out.wav");
  for (std::uint64_t f : {0u, 50u, 99u}) {
    // A six-channel source keeps its first two channels instead of being mixed down: 0.1 × 32,767
    // gives 3276 and 0.2 × 32,767 gives 6553. The tolerance of 2 absorbs the trip through a 16-bit
    // source file.
    EXPECT_NEAR(sample_at(six, f, 0), 3276, 2);
    EXPECT_NEAR(sample_at(six, f, 1), 6553, 2);
    // Mono is copied to both sides at its own level, so left and right must match exactly.
    EXPECT_EQ(sample_at(mono, f, 0), sample_at(mono, f, 1));
    EXPECT_NEAR(sample_at(mono, f, 0), 3276, 2);
  }
}

TEST(InputPreparation, ResampledSineKeepsItsPitchAndPhase) {
  TempDir dir;
  ASSERT_EQ(
      encode_audio(dir / "sine.wav", {"wav", "pcm_s16le", 48000, 2, 48000,
                                      [](int, std::uint64_t f) { return sine(1000, 48000, f); }}),
      "");
  ASSERT_EQ(prepare(dir / "sine.wav", dir / "input.wav"), 44100u);
  const std::string wav = slurp(dir / "input.wav");
  // Compared with the same sine drawn at 44.1 kHz: a delay of even one frame shows up as an
  // error of about 0.07 at this pitch.
  double worst = 0;
  // The first and last 64 frames are left out, because a resampling filter has no full set of
  // neighbouring samples at the ends.
  for (std::uint64_t f = 64; f < 44100 - 64; ++f) {
    const double got = sample_at(wav, f, 0) / 32767.0;
    worst = std::max(worst, std::abs(got - sine(1000, 44100, f)));
  }
  EXPECT_LT(worst, 0.005);
  int crossings = 0;
  for (std::uint64_t f = 1; f < 44100; ++f) {
    // Counts sign changes on the right channel, while the loop above measured the left. A 1 kHz
    // tone crosses zero twice a period, so one second gives about 2,000.
    if ((sample_at(wav, f - 1, 1) < 0) != (sample_at(wav, f, 1) < 0)) ++crossings;
  }
  EXPECT_NEAR(crossings, 2000, 2);
}

TEST(InputPreparation, RangesSelectFrames) {
  TempDir dir;
  ASSERT_EQ(
      encode_audio(dir / "a.wav", {"wav", "pcm_s16le", 44100, 2, 44100,
                                   [](int, std::uint64_t f) { return float(f % 100) / 200; }}),
      "");
  struct Case {
    TimeRange range;
    std::optional<std::uint64_t> frames;  // none: nothing could be decoded
  };
  // An end past the file is cut to it (0.5 to 1 s gives 22,050 frames) and a negative start counts
  // as zero (0 to 0.1 s gives 4,410). A range that starts at the very end, or that runs backwards,
  // selects nothing and is reported as an error, not as an empty WAV.
  const Case cases[] = {
      {{0.25, 0.5}, 11025},       {{0.5, 3.0}, 22050}, {{1.0, 2.0}, std::nullopt},
      {{0.6, 0.4}, std::nullopt}, {{-1.0, 0.1}, 4410},
  };
  for (const auto& c : cases) {
    auto got = prepare(dir / "a.wav", dir / "input.wav", c.range);
    if (!c.frames) {
      EXPECT_EQ(got, std::unexpected(std::string("No audio could be decoded from the file")))
          << c.range.start;
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, *c.frames) << c.range.start;
  }
  // The kept frames start at the range's first frame.
  ASSERT_TRUE(prepare(dir / "a.wav", dir / "input.wav", TimeRange{0.25, 0.5}));
  // The range starts at frame 0.25 × 44,100 = 11,025, which is 25 into the ramp: 25 / 200 = 0.125.
  // Starting one frame off would move the value by about 164.
  EXPECT_EQ(sample_at(slurp(dir / "input.wav"), 0, 0), 4094);  // 0.125 after 16-bit rounding
}

TEST(InputPreparation, UnreadableSourcesFailWithTheirText) {
  TempDir dir;
  kestrin::testing::spit(dir / "notes.mp3", "these are not the frames you are looking for\n");
  auto text = prepare(dir / "notes.mp3", dir / "input.wav");
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().starts_with("Unsupported or unreadable audio file: ")) << text.error();

  auto missing = prepare(dir / "gone.wav", dir / "input.wav");
  EXPECT_EQ(missing, std::unexpected(
                         fmt::format("Failed to open '{}': No such file or directory (os error 2)",
                                     (dir / "gone.wav").string())));

  // Opening a FIFO for reading normally blocks until a writer appears, and nothing writes to this
  // one. The file type therefore has to be settled without waiting on the open.
  ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
  EXPECT_EQ(prepare(dir / "pipe.wav", dir / "input.wav"),
            std::unexpected("Unsupported or unreadable audio file: not a regular file"s));
  // This device supplies bytes without end, so reading until the end of the file would not finish.
  EXPECT_EQ(prepare("/dev/zero", dir / "input.wav"),
            std::unexpected("Unsupported or unreadable audio file: not a regular file"s));

  ASSERT_EQ(encode_audio(dir / "a.wav", {"wav", "pcm_s16le", 44100, 2, 10, {}}), "");
  // The source is valid here, which leaves the output folder as the cause: prepare_input does not
  // create it.
  auto unwritable = prepare(dir / "a.wav", dir / "no-such-folder/input.wav");
  ASSERT_FALSE(unwritable);
  EXPECT_TRUE(unwritable.error().starts_with("Failed to create '")) << unwritable.error();
}

TEST(InputPreparation, ChainedOggReadsOnIntoTheNextStream) {
  TempDir dir;
  const auto tone = [](int, std::uint64_t f) { return sine(440, 44100, f); };
  ASSERT_EQ(encode_audio(dir / "one.ogg", {"ogg", "flac", 44100, 2, 30000, tone}), "");
  ASSERT_EQ(encode_audio(dir / "two.ogg", {"ogg", "flac", 44100, 2, 20000, tone}), "");
  ASSERT_EQ(encode_audio(dir / "other.ogg", {"ogg", "flac", 48000, 2, 20000, tone}), "");
  // A chained file is its streams' pages one after the other.
  kestrin::testing::spit(dir / "chained.ogg", slurp(dir / "one.ogg") + slurp(dir / "two.ogg"));
  kestrin::testing::spit(dir / "mixed.ogg", slurp(dir / "one.ogg") + slurp(dir / "other.ogg"));

  auto chained = prepare(dir / "chained.ogg", dir / "input.wav");
  ASSERT_TRUE(chained) << chained.error();
  // Both streams count towards the length: 30,000 + 20,000 frames, already at the output rate.
  EXPECT_EQ(*chained, 50000u);
  EXPECT_EQ(prepare(dir / "mixed.ogg", dir / "input.wav"),
            std::unexpected("The audio changes sample rate part-way through (44100 Hz "
                            "to 48000 Hz), which is not supported"s));
}

TEST(InputPreparation, SampleConversionScalesByThirtyTwoSevenSixSeven) {
  // Values are clamped to ±32,767, so the two signs stay symmetric, and the fraction is cut
  // towards zero: 0.5 × 32,767 = 16,383.5 becomes 16383, where rounding would give 16384.
  const std::pair<float, std::int16_t> cases[] = {
      {1.0f, 32767}, {-1.0f, -32767}, {1.5f, 32767}, {-7.0f, -32767},
      {0.5f, 16383}, {-0.5f, -16383}, {0.0f, 0},
  };
  for (auto [in, out] : cases) EXPECT_EQ(to_pcm16(in), out) << in;
}

// ---- The length rules and the flush, against fakes ----

// Silence in blocks of 4,096 frames; counts the blocks asked for.
class SilentSource final : public AudioSource {
 public:
  // The block counter belongs to the caller, since prepare_input takes ownership of the source and
  // the test reads the count afterwards. It must outlive the source.
  SilentSource(std::uint32_t rate, std::optional<std::uint64_t> declared, std::uint64_t frames,
               int* blocks)
      : rate_(rate), declared_(declared), left_(frames), blocks_(blocks) {}
  SourceTrack track() const override { return {rate_, declared_}; }
  std::expected<bool, std::string> next(DecodedBlock& b) override {
    // The end of the stream is a plain false, not an error, and it is returned before the counter
    // moves, so blocks counts real audio alone.
    if (left_ == 0) return false;
    ++*blocks_;
    b.channels = 2;
    b.frames = static_cast<std::size_t>(std::min<std::uint64_t>(left_, 4096));
    // Samples are interleaved, two per frame, at a constant level of 0.25.
    b.samples.assign(b.frames * 2, 0.25f);
    left_ -= b.frames;
    return true;
  }

 private:
  std::uint32_t rate_;
  std::optional<std::uint64_t> declared_;
  std::uint64_t left_;
  int* blocks_;
};

// Gives back `ratio` output frames per input frame and, when flushed, `flush` frames per round
// (forever when `endless`), like a resampler whose delay never drains.
class ScriptedResampler final : public Resampler {
 public:
  ScriptedResampler(double ratio, std::size_t flush, std::uint64_t delay)
      : ratio_(ratio), flush_(flush), delay_(delay) {}
  std::uint64_t output_delay() const override { return delay_; }
  std::expected<void, std::string> process(std::span<const float> l, std::span<const float>,
                                           StereoBlock& out) override {
    // Empty input is the request to flush. Otherwise the count is cut to a whole number, so a
    // block of 4,096 frames at 44,100 / 48,000 gives 3763 and loses a fraction, which leaves
    // prepare_input a small shortfall to make up.
    const std::size_t n = l.empty() ? flush_ : static_cast<std::size_t>(double(l.size()) * ratio_);
    out.left.assign(n, 0.5f);
    out.right.assign(n, 0.5f);
    return {};
  }

 private:
  double ratio_;
  std::size_t flush_;
  std::uint64_t delay_;
};

// Describes one run of prepare_input on fakes, with designated initialisers naming just the fields
// a test cares about. Both codec lambdas capture this, so the object must stay in place while run
// is working.
struct FakeRun {
  std::uint32_t rate = 44100;
  std::optional<std::uint64_t> declared;
  std::uint64_t frames = 0;
  std::optional<TimeRange> range;
  // May stay empty when the source is at 44.1 kHz, because no resampler is asked for then. Calling
  // an empty std::function would throw.
  std::function<std::unique_ptr<Resampler>()> resampler;
  std::filesystem::path out = "/dev/null";  // long runs write nowhere
  int blocks = 0;

  std::expected<std::uint64_t, std::string> run() {
    InputCodecs codecs;
    codecs.open = [this](const std::filesystem::path&, const std::atomic<bool>&)
        -> std::expected<std::unique_ptr<AudioSource>, std::string> {
      return std::make_unique<SilentSource>(rate, declared, frames, &blocks);
    };
    codecs.resampler =
        [this](std::uint32_t) -> std::expected<std::unique_ptr<Resampler>, std::string> {
      return resampler();
    };
    std::atomic<bool> cancel{false};
    return prepare_input("/source", out, range, nullptr, cancel, codecs);
  }
};

TEST(InputPreparation, FifteenMinuteRules) {
  const std::string too_long =
      "Tracks longer than 15 minutes cannot be separated. Trim the audio first.";
  const std::uint64_t second = 44100;
  {  // declares 15:30: passes the early check, stops once 900 s were decoded
    FakeRun r{.declared = 930 * second, .frames = 930 * second};
    EXPECT_EQ(r.run(), std::unexpected(too_long));
    // The limit is 39,690,000 frames. After 9,689 blocks the count is still below it, and block
    // 9,690 brings it to 39,690,240, so reading has to stop there.
    EXPECT_EQ(r.blocks, static_cast<int>(900 * second / 4096 + 1));
  }
  {  // declares 16 minutes: refused before any decoding
    FakeRun r{.declared = 960 * second, .frames = 960 * second};
    EXPECT_EQ(r.run(), std::unexpected(too_long));
    // Zero blocks shows that the declared length alone was enough. The early check has some slack,
    // as 930 s passes it and 960 s does not.
    EXPECT_EQ(r.blocks, 0);
  }
  {  // the same file with a range of 10 minutes
    FakeRun r{.declared = 960 * second, .frames = 960 * second, .range = TimeRange{60, 660}};
    // The limit applies to the selected part, here 660 - 60 = 600 s, and not to the whole file.
    EXPECT_EQ(r.run(), 600 * second);
  }
  {  // exactly 900 s undeclared is allowed
    FakeRun r{.frames = 900 * second};
    // Reaching the limit is fine; going past it is what fails.
    EXPECT_EQ(r.run(), 900 * second);
  }
}

TEST(InputPreparation, OutputLengthIsTheRoundedSourceLength) {
  TempDir dir;
  struct Case {
    const char* what;
    double ratio;
    std::size_t flush;
    std::uint64_t delay;
    std::expected<std::uint64_t, std::string> result;
  };
  // At 48 kHz the source gives 11 full blocks and one of 2,944 frames, so the scripted ratio
  // yields 11 × 3,763 + 2,704 = 44,097 frames, 3 short of 44,100. Flushing or silence must fill
  // that gap. With a delay of 300 dropped the gap is 303, which one flush of 512 covers. Extra
  // frames from a flush are cut, but a ratio of 2.0 overshoots during normal processing and is an
  // error.
  const Case cases[] = {
      // A resampler that stops giving anything once drained: the flush is bounded and the rest
      // is silence (before, this spun forever).
      {"drained", 44100.0 / 48000, 0, 0, 44100u},
      // One that gives frames forever: cut to the length.
      {"endless", 44100.0 / 48000, 1000, 0, 44100u},
      // A delay is dropped from the start, then made up by the flush.
      {"delayed", 44100.0 / 48000, 512, 300, 44100u},
      {"too many", 2.0, 0, 0,
       std::unexpected(
           std::string("Resampling produced more frames than the selected source duration"))},
  };
  for (const auto& c : cases) {
    FakeRun r{.rate = 48000, .frames = 48000, .out = dir / "input.wav"};
    r.resampler = [&] { return std::make_unique<ScriptedResampler>(c.ratio, c.flush, c.delay); };
    EXPECT_EQ(r.run(), c.result) << c.what;
  }
}

TEST(InputPreparation, PreparingProgressRunsToFiveOnlyWhenTheLengthIsKnown) {
  struct Case {
    std::optional<std::uint64_t> declared;
    std::optional<TimeRange> range;
    std::vector<int> pcts;
  };
  // Four blocks of 4,096 frames.
  const Case cases[] = {
      {16384, std::nullopt, {1, 3, 4, 5}},
      {std::nullopt, std::nullopt, {5}},
      {std::nullopt, TimeRange{0, 8192.0 / 44100}, {3, 5}},
  };
  for (const auto& c : cases) {
    // Declared ahead of the context because the callback stored in it writes here by reference.
    std::vector<int> seen;
    auto context = EngineContext::with_backend(
        "/m", "/j", "/i",
        [&seen](const std::string&, const kestrin::Json& p) {
          seen.push_back(p["pct"].get<int>());
        },
        nullptr, nullptr, nullptr);
    ProgressEmitter progress(context, "job");
    int blocks = 0;
    InputCodecs codecs;
    codecs.open =
        [&](const std::filesystem::path&,
            const std::atomic<bool>&) -> std::expected<std::unique_ptr<AudioSource>, std::string> {
      return std::make_unique<SilentSource>(44100, c.declared, 16384, &blocks);
    };
    std::atomic<bool> cancel{false};
    ASSERT_TRUE(prepare_input("/s", "/dev/null", c.range, &progress, cancel, codecs));
    EXPECT_EQ(seen, c.pcts) << c.declared.value_or(0);
  }
}

TEST(InputPreparation, CancelStopsAfterThePacket) {
  TempDir dir;
  int blocks = 0;
  InputCodecs codecs;
  codecs.open =
      [&](const std::filesystem::path&,
          const std::atomic<bool>&) -> std::expected<std::unique_ptr<AudioSource>, std::string> {
    return std::make_unique<SilentSource>(44100, std::nullopt, 44100 * 10, &blocks);
  };
  // The flag is set before the call, yet one block is still read: it is looked at after a block
  // has arrived, which puts a bound of one block on the extra work.
  std::atomic<bool> cancel{true};
  EXPECT_EQ(prepare_input("/s", dir / "input.wav", std::nullopt, nullptr, cancel, codecs),
            std::unexpected(std::string("cancelled")));
  EXPECT_EQ(blocks, 1);
}

// A loopback listener nobody accepts from: a connection made to it waits in its backlog.
struct Listener {
  // Must be non-blocking, because connections calls accept until it fails, and a blocking accept
  // would hang on an empty backlog.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int port = 0;
  Listener() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), len), 0);
    EXPECT_EQ(::listen(fd, 16), 0);
    // The address was bound with port 0, which lets the kernel pick a free port. The number is
    // known only after bind, so it is read back here.
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
  // Accepting removes a connection from the backlog, so a call counts those made since the
  // previous call.
  int connections() const {
    int n = 0;
    for (int c; (c = ::accept(fd, nullptr, nullptr)) >= 0; ++n) ::close(c);
    return n;
  }
};

TEST(InputPreparation, FilesThatNameOtherAddressesOpenNothing) {
  TempDir dir;
  Listener server;
  const std::string url = fmt::format("http://127.0.0.1:{}/", server.port);
  const std::string local = (dir / "a.wav").string();
  ASSERT_EQ(encode_audio(local, {"wav", "pcm_s16le", 44100, 2, 4410, {}}), "");
  // These texts are playlist, concat and session descriptions under audio file names. Two of them
  // also name a valid local WAV, so a reader that followed the entries would have something to
  // decode and would not fail as the test demands.
  const std::pair<const char*, std::string> cases[] = {
      {"playlist.mp3",
       "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n" + url + "a.mp3\n#EXT-X-ENDLIST\n"},
      {"playlist.m4a", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n" + url +
                           "a.aac\n#EXTINF:10,\n" + local + "\n#EXT-X-ENDLIST\n"},
      {"list.wav", "ffconcat version 1.0\nfile '" + url + "a.wav'\nfile '" + local + "'\n"},
      {"stream.ogg",
       "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=x\nc=IN IP4 127.0.0.1\nt=0 0\n"
       "m=audio " +
           std::to_string(server.port) + " RTP/AVP 0\n"},
  };
  for (const auto& [name, text] : cases) {
    kestrin::testing::spit(dir / name, text);
    auto r = prepare(dir / name, dir / "input.wav");
    ASSERT_FALSE(r) << name;
    EXPECT_TRUE(r.error().starts_with("Unsupported or unreadable audio file: ")) << r.error();
    EXPECT_EQ(declared_duration(dir / name), std::nullopt) << name;
    // Checked after both prepare and declared_duration, so a connection opened by either one shows
    // up.
    EXPECT_EQ(server.connections(), 0) << name;
  }
}

TEST(InputPreparation, CancelEndsAReadThatWaitsForBytes) {
  TempDir dir;
  testing::StalledWav pipe;
  const InputCodecs codecs = pipe.codecs();
  std::atomic<bool> cancel{false};
  // The async policy is required, as a deferred task would not start before get. The future is
  // declared last, so its destructor waits for the task before the flag, codecs and pipe it refers
  // to are destroyed.
  auto result = std::async(std::launch::async, [&] {
    return prepare_input("/pipe.wav", dir / "input.wav", std::nullopt, nullptr, cancel, codecs);
  });
  // Cancelling sooner could end the run between reads, which CancelStopsAfterThePacket already
  // covers.
  pipe.wait_drained();
  cancel = true;
  // A generous bound: the wait polls the flag every few tens of milliseconds.
  ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(result.get(), std::unexpected("cancelled"s));
}

TEST(InputPreparation, AbsurdSampleRatesAreRefusedBeforeDecoding) {
  TempDir dir;
  // A tiny WAV of 900 frames declaring its rate: at 1 Hz that is 15 minutes of audio.
  const auto wav_at = [](std::uint32_t rate) {
    return testing::wav_header(rate, 2, 3600) + std::string(3600, '\x10');
  };
  // The refused rates sit on both sides of the accepted band, whose edges show at 3,999 and
  // 768,001. At 1 Hz the 900 frames last exactly 900 s, which the length limit allows, so it takes
  // the rate check to refuse them.
  for (const std::uint32_t rate : {1u, 3999u, 768001u, 2000000u}) {
    kestrin::testing::spit(dir / "odd.wav", wav_at(rate));
    EXPECT_EQ(prepare(dir / "odd.wav", dir / "input.wav"),
              std::unexpected(
                  fmt::format("Audio file declares an unsupported sample rate ({} Hz)", rate)));
    // The resampler factory applies the same bounds itself and does not rely on the file check
    // having run.
    EXPECT_FALSE(system_codecs().resampler(rate)) << rate;
  }
  kestrin::testing::spit(dir / "low.wav", wav_at(4000));
  // The exact result is 9,922.5 frames, so this also fixes that a half rounds up.
  EXPECT_EQ(prepare(dir / "low.wav", dir / "input.wav"), 9923u);  // 900 × 44,100 / 4,000
}

TEST(DeclaredDuration, ReadsTheContainerWithoutDecoding) {
  TempDir dir;
  ASSERT_EQ(encode_audio(dir / "ten.wav", {"wav", "pcm_s16le", 44100, 2, 441000, {}}), "");
  // 441,000 frames at 44,100 Hz. A file that cannot be read gives nullopt below, with no error
  // text to tell an absent file from an unsupported one.
  EXPECT_EQ(declared_duration(dir / "ten.wav"), 10.0);
  kestrin::testing::spit(dir / "notes.mp3", "plain text\n");
  EXPECT_EQ(declared_duration(dir / "notes.mp3"), std::nullopt);
  EXPECT_EQ(declared_duration(dir / "absent.wav"), std::nullopt);
}

}  // namespace
}  // namespace vantorel_stem_engine
