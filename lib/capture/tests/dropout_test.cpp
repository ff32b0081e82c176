#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "lib/capture/dropout.h"

namespace kestrin::capture {
namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kWindow = 48;

// Changing audio: uniform noise within ±amplitude, the same on both channels but not in step.
std::vector<std::int32_t> noise(std::size_t frames, std::int32_t amplitude,
                                std::uint32_t seed = 1) {
  std::vector<std::int32_t> out;
  std::uint32_t x = seed;
  for (std::size_t i = 0; i < frames * 2; ++i) {
    x = x * 1664525u + 1013904223u;
    out.push_back(
        static_cast<std::int32_t>(static_cast<std::int64_t>(x >> 8) % (2 * amplitude + 1)) -
        amplitude);
  }
  return out;
}

std::int32_t dbfs(double db) {
  return static_cast<std::int32_t>(std::lround(std::pow(10.0, db / 20.0) * 8388608));
}

// The device delivers the block of frames [at - window, at) a second time, at `at`.
std::vector<std::int32_t> deliver_twice(const std::vector<std::int32_t>& audio, std::size_t at) {
  std::vector<std::int32_t> out(audio.begin(), audio.begin() + at * 2);
  out.insert(out.end(), audio.begin() + (at - kWindow) * 2, audio.begin() + at * 2);
  out.insert(out.end(), audio.begin() + at * 2, audio.end());
  return out;
}

DropoutDetector run(const std::vector<std::int32_t>& samples, std::size_t piece = 97) {
  DropoutDetector d(2, kRate);
  for (std::size_t i = 0; i < samples.size(); i += piece)
    d.feed(std::span<const std::int32_t>(samples).subspan(i, std::min(piece, samples.size() - i)));
  return d;
}

std::vector<std::int32_t> tone(double hz, double db, std::size_t frames) {
  std::vector<std::int32_t> out;
  const double a = std::pow(10.0, db / 20.0) * 8388607;
  for (std::size_t f = 0; f < frames; ++f) {
    const auto s =
        static_cast<std::int32_t>(std::lround(a * std::sin(2 * std::numbers::pi * hz * f / kRate)));
    out.push_back(s);
    out.push_back(s);
  }
  return out;
}

TEST(Dropouts, WindowIsAboutOneMillisecond) {
  EXPECT_EQ(DropoutDetector(2, 48000).window(), 48u);
  EXPECT_EQ(DropoutDetector(2, 44100).window(), 44u);
  EXPECT_EQ(DropoutDetector(1, 500).window(), 1u);
}

TEST(Dropouts, ABlockDeliveredTwiceCountsOnceAtTheRepeat) {
  const auto audio = deliver_twice(noise(4800, dbfs(-20)), 2000);
  const auto d = run(audio);
  EXPECT_EQ(d.dropouts(), 1u);
  EXPECT_EQ(d.positions(), std::vector<std::uint64_t>{2000});
}

TEST(Dropouts, SteadySignalsAndQuietRepeatsAreNotDropouts) {
  struct Case {
    const char* name;
    std::vector<std::int32_t> audio;
  };
  std::vector<std::int32_t> after_silence(2 * 2000, 0);
  const auto t = tone(1000, -6, 48000);
  after_silence.insert(after_silence.end(), t.begin(), t.end());
  std::vector<std::int32_t> dc(2 * 9600, dbfs(-6));
  const std::vector<Case> cases = {
      {"a digital 1 kHz tone", tone(1000, -1, 2 * kRate)},
      {"a 3 kHz tone (its period divides the window)", tone(3000, -12, kRate)},
      {"a tone after silence", after_silence},
      {"a steady offset", dc},
      {"silence", std::vector<std::int32_t>(2 * 9600, 0)},
      {"a block at -50 dBFS delivered twice", deliver_twice(noise(4800, dbfs(-50)), 2000)},
      {"changing audio", noise(48000, dbfs(-3))},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.audio).dropouts(), 0u) << c.name;
}

// Flat-topped and periodic audio repeats the window before it with no block delivered twice.
TEST(Dropouts, FlatToppedAudioIsNotADropout) {
  struct Case {
    std::string name;
    std::vector<std::int32_t> audio;
  };
  std::vector<Case> cases;
  for (double hz : {168.0, 180.0, 200.0, 220.0, 240.0, 250.0}) {
    std::vector<std::int32_t> square;
    for (std::size_t f = 0; f < kRate; ++f) {
      const double phase = std::fmod(hz * static_cast<double>(f) / kRate, 1.0);
      const std::int32_t s = phase < 0.5 ? dbfs(-6) : -dbfs(-6);
      square.push_back(s);
      square.push_back(s);
    }
    cases.push_back({"a " + std::to_string(static_cast<int>(hz)) + " Hz square wave", square});
  }
  // A bass line driven into clipping: its tops sit at full scale for a few milliseconds.
  for (double hz : {41.2, 55.0, 82.4}) {
    std::vector<std::int32_t> clipped;
    for (std::size_t f = 0; f < kRate; ++f) {
      const double v = 4.0 * std::sin(2 * std::numbers::pi * hz * f / kRate);
      const auto s = static_cast<std::int32_t>(std::lround(std::clamp(v, -1.0, 1.0) * 8388607));
      clipped.push_back(s);
      clipped.push_back(-s);
    }
    cases.push_back({"a clipped " + std::to_string(static_cast<int>(hz)) + " Hz bass", clipped});
  }
  // Steps between held levels, each held between two and three windows.
  std::vector<std::int32_t> steps;
  std::uint32_t x = 3;
  for (int k = 0; k < 300; ++k) {
    x = x * 1664525u + 1013904223u;
    const std::size_t hold = 2 * kWindow + (x >> 8) % kWindow;
    const std::int32_t level = dbfs(-20) + static_cast<std::int32_t>((x >> 4) % 100000);
    for (std::size_t f = 0; f < hold; ++f) {
      steps.push_back(k % 2 ? level : -level);
      steps.push_back(level / 2);
    }
  }
  cases.push_back({"DC steps", steps});
  for (const auto& c : cases) EXPECT_EQ(run(c.audio).dropouts(), 0u) << c.name;

  // A repeated block is still one when the audio around it is flat-topped.
  auto square_around = noise(4800, dbfs(-20), 5);
  for (std::size_t f = 0; f < 1500; ++f)
    square_around[2 * f] = square_around[2 * f + 1] = (f / 120) % 2 ? dbfs(-6) : -dbfs(-6);
  const auto d = run(deliver_twice(square_around, 3000));
  EXPECT_EQ(d.dropouts(), 1u);
  EXPECT_EQ(d.positions(), std::vector<std::uint64_t>{3000});
}

TEST(Dropouts, PositionsStopAt32ButTheCountGoesOn) {
  auto audio = noise(40 * 1000 + 1000, dbfs(-20), 7);
  // Repeats from the last one backwards, so earlier insertions do not shift later positions.
  for (std::size_t k = 40; k >= 1; --k) audio = deliver_twice(audio, k * 1000);
  const auto d = run(audio, 1000);
  EXPECT_EQ(d.dropouts(), 40u);
  ASSERT_EQ(d.positions().size(), 32u);
  // Each repeat shifted the ones after it by one window.
  for (std::size_t k = 0; k < 32; ++k) EXPECT_EQ(d.positions()[k], (k + 1) * 1000 + k * kWindow);
}

}  // namespace
}  // namespace kestrin::capture
