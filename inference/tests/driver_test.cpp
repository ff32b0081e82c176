// The flat entry point and its window driver, the stem writer and threaded inference, with an
// analytic "identity" model in place of the network so that windowing, blending and chunking
// can be checked exactly.
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <mutex>
#include <new>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <vector>

#include <gtest/gtest.h>

#include "inference/separate.h"
#include "inference/stem_writer.h"
#include "inference/threaded.h"
#include "platform/core/testing/temp_dir.h"

namespace stemnet {
namespace {

namespace fs = std::filesystem;
using streaming::hooks;

// A song whose frame t holds (f(t), -f(t)/2).
float song(std::int64_t t) {
  // The added 0.25 makes frame 0 non-zero, so a stem's first sample can be checked against
  // something other than silence.
  return std::sin(0.001f * static_cast<float>(t)) + 0.25f;
}

// The user pointer behind read_song: it logs the start and count of each request, which lets the
// tests check the windows. The default fail_on_call of -1 matches no call.
struct reader {
  std::uint64_t frames = 0;
  std::vector<std::pair<std::int64_t, std::int64_t>> calls;
  int fail_on_call = -1;  // 0-based
  float scale = 1.f;
};

std::int32_t read_song(void* user, std::int64_t start, std::int64_t count, float* out) {
  auto* r = static_cast<reader*>(user);
  // The log's size before the new entry is the 0-based number of this call. A failed call is
  // logged too, so later calls move past fail_on_call and succeed.
  if (static_cast<int>(r->calls.size()) == r->fail_on_call) {
    r->calls.emplace_back(start, count);
    return 0;
  }
  r->calls.emplace_back(start, count);
  for (std::int64_t i = 0; i < count; ++i) {
    out[2 * i] = r->scale * song(start + i);
    out[2 * i + 1] = -0.5f * r->scale * song(start + i);
  }
  return 1;
}

struct progress_log {
  std::vector<float> values;
};
void record_progress(void* user, float f) {
  static_cast<progress_log*>(user)->values.push_back(f);
}

// Counts the polls atomically, because with several threads they can come from the workers.
struct cancel_after {
  std::atomic<int> calls{0};
  int stop_at = -1;  // 1-based call number that answers "stop"
};
std::int32_t cancel_poll(void* user) {
  auto* c = static_cast<cancel_after*>(user);
  const int n = ++c->calls;
  // Keeps answering "stop" from the chosen call onwards; -1 lets the run finish.
  return c->stop_at > 0 && n >= c->stop_at ? 1 : 0;
}

// Stem j of every window is (j + 1) times the window's audio.
struct fake_model {
  bool four = true;
  // Guards lengths, since the workers of a threaded run call the model at the same time.
  std::mutex m;
  std::vector<long> lengths;  // audio length of every segmented call
  int reports = 0;            // progress reports per call
  // Runs before the output is made and outside the lock, so it must do its own locking if it is
  // used with several threads.
  std::function<void(const matrix&)> before;
  hooks make() {
    // Both functions capture this, so the fake_model has to outlive the hooks made from it.
    return {[this](const std::string&, demucs_model& model) {
              model.four_sources = four;
              return true;
            },
            [this](const demucs_model& model, const matrix& audio, progress_fn p) {
              {
                std::lock_guard lock(m);
                lengths.push_back(audio.cols());
              }
              if (before) before(audio);
              // Each report gives the driver one more chance to poll for cancellation inside the
              // window.
              for (int k = 0; k < reports; ++k) p(0.5f, "fake");
              const int S = model.four_sources ? 4 : 6;
              tensor3 y(S, 2, audio.cols());
              for (Eigen::Index t = 0; t < audio.cols(); ++t)
                for (int c = 0; c < 2; ++c)
                  for (int s = 0; s < S; ++s) y(s, c, t) = static_cast<float>(s + 1) * audio(c, t);
              return y;
            }};
  }
};

// Fixes the pair's type to 64-bit integers so that plain literals compare with the logged calls.
std::pair<std::int64_t, std::int64_t> span(std::int64_t a, std::int64_t b) {
  return {a, b};
}

// A file that cannot be opened reads as an empty vector, which the size checks then catch.
std::vector<unsigned char> slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}
std::uint32_t u32(const std::vector<unsigned char>& b, std::size_t at) {
  // The top byte is widened before the shift, because a value of 128 or more would reach the sign
  // bit of an int.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
float f32(const std::vector<unsigned char>& b, std::size_t at) {
  float v;
  std::memcpy(&v, &b[at], 4);
  return v;
}

// Shared state for the driver tests. The call log, progress values and poll count carry over
// between runs within a test, so a test that runs twice must clear what it checks.
class Driver : public ::testing::Test {
 protected:
  kestrin::testing::TempDir dir;
  fake_model fake;
  reader rd;
  progress_log prog;
  cancel_after cancel;
  char error[256];

  void SetUp() override {
    // Filling with 'Z' makes it visible which bytes a run wrote and that a successful run wrote
    // none.
    std::memset(error, 'Z', sizeof error);
    quiet_out_ = std::cout.rdbuf(sink_.rdbuf());
  }
  // Puts the old buffer back before sink_ is destroyed, or std::cout would point at freed memory.
  void TearDown() override { std::cout.rdbuf(quiet_out_); }

  // Runs the driver with the fixture's callbacks. Passing err replaces the 256-byte buffer, which
  // lets a test choose both the buffer and the length it claims.
  std::int32_t run(std::uint64_t frames, int threads, double seconds, std::uint64_t error_len = 256,
                   char* err = nullptr) {
    rd.frames = frames;
    const hooks h = fake.make();
    return streaming::separate_streaming(
        h, "model.bin", &read_song, &rd, frames, dir.file("out").c_str(), threads, seconds,
        &record_progress, &prog, &cancel_poll, &cancel, err ? err : error, error_len);
  }
  std::string text() const { return std::string(error); }

 private:
  std::ostringstream sink_;
  std::streambuf* quiet_out_ = nullptr;
};

// The fake model only scales its input, so after blending each stem must be the song times j + 1.
// One and four threads must give the same files and the same two reads.
TEST_F(Driver, IdentityModelWritesStemsEqualToTheInput) {
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    const std::uint64_t N = 1000000;
    ASSERT_EQ(run(N, threads, 12.0), KSSTEMS_OK) << text();
    EXPECT_EQ(error[0], 'Z');  // a successful run leaves the buffer alone
    for (int j = 0; j < 4; ++j) {
      const auto b = slurp(dir.path / "out" / stem_file_name(j));
      ASSERT_EQ(b.size(), 44 + 8 * N);
      EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
      EXPECT_EQ(u32(b, 4), 8 * N + 36);
      EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
      EXPECT_EQ(u32(b, 16), 16u);
      // Two 16-bit fields read as one number: format 3 in the low half and 2 channels in the high
      // half.
      EXPECT_EQ(u32(b, 20), 3u | (2u << 16));
      EXPECT_EQ(u32(b, 24), 44100u);
      EXPECT_EQ(u32(b, 28), 352800u);
      EXPECT_EQ(u32(b, 32), 8u | (32u << 16));
      EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
      EXPECT_EQ(u32(b, 40), 8 * N);
      // A stride of 997 keeps the check fast and still lands on both windows and on the two
      // seconds where they overlap.
      for (std::uint64_t t = 0; t < N; t += 997) {
        const float want = static_cast<float>(j + 1) * song(static_cast<std::int64_t>(t));
        // The tolerance grows with the stem's gain, as the rounding error of the blend does.
        ASSERT_NEAR(f32(b, 44 + 8 * t), want, 2e-6f * (j + 1)) << t;
        ASSERT_NEAR(f32(b, 48 + 8 * t), -0.5f * want, 2e-6f * (j + 1)) << t;
      }
    }
    EXPECT_FALSE(fs::exists(dir.path / "out" / "target_4_guitar.wav"));
    // Two windows: (0, 573300) and (485100, 514900).
    ASSERT_EQ(rd.calls.size(), 2u);
    EXPECT_EQ(rd.calls[0], span(0, 573300));
    EXPECT_EQ(rd.calls[1], span(485100, 514900));
    // The second thread count reuses the same reader, and its log is compared from index 0 again.
    rd.calls.clear();
  }
}

TEST_F(Driver, CrossfadeWeighsTheNeighbouringWindows) {
  // Window k's stems hold the constant k + 1: frame 485,100 comes from window 0 alone and frame
  // 529,200 is the mean weighted 1 (window 1) and 44,099/44,100 (window 0).
  int window = 0;
  fake.before = [&](const matrix&) { ++window; };
  // Silent input leaves the blend showing nothing but the constants set below.
  rd.scale = 0.f;
  hooks h = fake.make();
  // Copied before h.segmented is replaced, so the new function can call the old one without
  // calling itself.
  auto base = h.segmented;
  h.segmented = [&](const demucs_model& m, const matrix& a, progress_fn p) {
    tensor3 y = base(m, a, std::move(p));
    // base has already run `before`, so window is 1 during the first window and 2 during the
    // second.
    y.setConstant(static_cast<float>(window));
    return y;
  };
  const std::uint64_t N = 1000000;
  ASSERT_EQ(streaming::separate_streaming(h, "m", &read_song, &rd, N, dir.file("out").c_str(), 1,
                                          12.0, nullptr, nullptr, nullptr, nullptr, error, 256),
            KSSTEMS_OK);
  const auto b = slurp(dir.path / "out" / "target_0_drums.wav");
  EXPECT_EQ(f32(b, 44 + 8 * 485099), 1.f);
  // Window 1 weighs 0 at its very first frame and is skipped there, so the value is still exactly
  // window 0's.
  EXPECT_EQ(f32(b, 44 + 8 * 485100), 1.f);
  // Computed as the driver does it, by multiplying with the inverse of the context length, to get
  // the same rounding.
  const float w0 = 44099.f * (1.f / 44100.f);
  EXPECT_NEAR(f32(b, 44 + 8 * 529200), (2.f * 1.f + 1.f * w0) / (1.f + w0), 1e-6);
  // The song's last frame has no right context, so window 1 keeps full weight up to it.
  EXPECT_EQ(f32(b, 44 + 8 * 999999), 2.f);
}

// Some rows hold two mistakes at once, such as a null read with 0.5 s, and so fix which check
// answers first. Rows that pass validation show it by ending in "cancelled".
TEST_F(Driver, ValidationTable) {
  enum class folder { given, null, empty };
  struct vcase {
    const char* what;
    bool null_read, null_model;
    folder dir;
    std::uint64_t frames;
    double seconds;
    // Given as plain numbers, so the table also pins the numeric values that callers see.
    std::int32_t code;
    const char* text;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const vcase cases[] = {
      {"null read", true, false, folder::given, 100, 0.5, 1, "invalid arguments"},
      {"null model", false, true, folder::given, 100, nan, 1, "invalid arguments"},
      {"null folder", false, false, folder::null, 100, 12, 1, "invalid arguments"},
      {"empty folder", false, false, folder::empty, 100, 12, 1, "invalid arguments"},
      {"no frames", false, false, folder::given, 0, 12, 1, "invalid arguments"},
      {"15 minutes pass", false, false, folder::given, 39690000, 12, 5, "cancelled"},
      {"one frame more", false, false, folder::given, 39690001, 12, 1,
       "audio is too long to separate (15 minute maximum)"},
      {"length wins over segment", false, false, folder::given, 39690001, 0.5, 1,
       "audio is too long to separate (15 minute maximum)"},
      {"NaN", false, false, folder::given, 100, nan, 1, "segment length must be a finite number"},
      {"infinity", false, false, folder::given, 100, inf, 1,
       "segment length must be a finite number"},
      {"0.5 s", false, false, folder::given, 100, 0.5, 1,
       "segment length must be between 1 and 60 seconds"},
      {"60.5 s", false, false, folder::given, 100, 60.5, 1,
       "segment length must be between 1 and 60 seconds"},
      {"1 s", false, false, folder::given, 100, 1.0, 5, "cancelled"},
      {"60 s", false, false, folder::given, 100, 60.0, 5, "cancelled"},
      {"0 s", false, false, folder::given, 100, 0.0, 5, "cancelled"},
      {"-3 s", false, false, folder::given, 100, -3.0, 5, "cancelled"},
  };
  cancel.stop_at = 1;  // a run that passes validation stops at its first poll
  const hooks h = fake.make();
  const std::string out_dir = dir.file("out");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cancel.calls = 0;
    std::memset(error, 'Z', sizeof error);
    const std::int32_t code = streaming::separate_streaming(
        h, c.null_model ? nullptr : "m", c.null_read ? nullptr : &read_song, &rd, c.frames,
        c.dir == folder::null    ? nullptr
        : c.dir == folder::empty ? ""
                                 : out_dir.c_str(),
        2, c.seconds, &record_progress, &prog, &cancel_poll, &cancel, error, sizeof error);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(text(), c.text);
    if (c.code == 1) {
      EXPECT_EQ(cancel.calls, 0);  // validation calls nothing
    }
    // Holds for the accepted rows too, since the first poll comes before the folder is created.
    EXPECT_FALSE(fs::exists(dir.path / "out"));
  }
  EXPECT_TRUE(rd.calls.empty());
  EXPECT_TRUE(prog.values.empty());
}

TEST_F(Driver, ThreadCountIsClampedToOneThroughSixteen) {
  // One 24-second window: 16 chunks of 66,150 frames when 16 threads are allowed.
  const std::uint64_t N = 1058400;
  // Requests of 0 and -5 rise to one thread and 64 falls to 16, where each chunk has exactly the
  // shortest length allowed.
  const struct {
    int threads;
    std::size_t calls;
  } cases[] = {{0, 1}, {-5, 1}, {1, 1}, {64, 16}, {16, 16}};
  for (const auto& c : cases) {
    fake.lengths.clear();
    ASSERT_EQ(run(N, c.threads, 24.0), KSSTEMS_OK) << c.threads;
    EXPECT_EQ(fake.lengths.size(), c.calls) << c.threads;
  }
  EXPECT_EQ(streaming::threads_for_window(100000, 2), 1);
  // Three chunks of 200,000 frames are 66,667, 66,667 and 66,666 long, just above the limit, while
  // halving 100,000 gives 50,000 and falls back to one thread.
  EXPECT_EQ(streaming::threads_for_window(200000, 3), 3);
  EXPECT_EQ(streaming::threads_for_window(617400, 4), 4);
  EXPECT_EQ(streaming::threads_for_window(617400, 16), 9);
  EXPECT_EQ(streaming::threads_for_window(44101, 8), 1);
}

TEST_F(Driver, SegmentOfZeroOrLessUsesTheDefaultWindowSoMemoryStaysBounded) {
  const std::uint64_t N = 1000000;
  ASSERT_EQ(run(N, 1, 0.0), KSSTEMS_OK);
  ASSERT_EQ(rd.calls.size(), 2u);
  // 529,200 frames of a 12 s window plus 44,100 of right context.
  EXPECT_EQ(rd.calls[0].second, 573300);
  rd.calls.clear();
  ASSERT_EQ(run(N, 1, -1.0), KSSTEMS_OK);
  EXPECT_EQ(rd.calls.size(), 2u);
  // A short song is one window with no context: the stems equal the model's output.
  rd.calls.clear();
  ASSERT_EQ(run(1000, 1, 0.0), KSSTEMS_OK);
  ASSERT_EQ(rd.calls.size(), 1u);
  EXPECT_EQ(rd.calls[0], span(0, 1000));
  const auto b = slurp(dir.path / "out" / "target_1_bass.wav");
  // With no neighbours every weight is 1, so the values can be compared for exact equality.
  for (int t = 0; t < 1000; ++t) ASSERT_EQ(f32(b, 44 + 8 * t), 2.f * song(t));
}

// The second window owns a single frame and brings 44,100 frames of context, too short to split
// even with 8 threads. The first still divides into 8 chunks of at most 66,151 frames.
TEST_F(Driver, SecondWindowOfWPlusOneFramesRunsPlain) {
  fake.lengths.clear();
  ASSERT_EQ(run(529201, 8, 12.0), KSSTEMS_OK);
  ASSERT_EQ(rd.calls.size(), 2u);
  EXPECT_EQ(rd.calls[1], span(529200 - 44100, 44101));
  EXPECT_EQ(fake.lengths.size(), 9u);  // 8 chunks, then one plain call
  // Windows run one after another, so the last logged length belongs to the second window.
  EXPECT_EQ(fake.lengths.back(), 44101);
}

// One-second windows over three seconds give three window reports and the closing 1. The expected
// values repeat the driver's own multiplication, which allows exact comparison.
TEST_F(Driver, ProgressReportsWindowFractionsThenOne) {
  ASSERT_EQ(run(3 * 44100, 1, 1.0), KSSTEMS_OK);
  const float third = 1.f / 3.f;
  ASSERT_EQ(prog.values.size(), 4u);
  EXPECT_EQ(prog.values[0], 1.f * third);
  EXPECT_EQ(prog.values[1], 2.f * third);
  EXPECT_EQ(prog.values[2], 3.f * third);
  EXPECT_EQ(prog.values[3], 1.f);
}

TEST_F(Driver, CancellingAtEachPollPointReturnsTheCancelCode) {
  // Polls of a two-window run whose model reports twice per call: 1 start, 2 window 0,
  // 3-4 inside window 0, 5 window 1, 6-7 inside window 1, 8 after the last window.
  fake.reports = 2;
  for (int stop = 1; stop <= 8; ++stop) {
    SCOPED_TRACE(stop);
    cancel.calls = 0;
    cancel.stop_at = stop;
    prog.values.clear();
    // Removes the previous round's files, so that the folder's existence says something about this
    // round.
    fs::remove_all(dir.path / "out");
    EXPECT_EQ(run(1000000, 1, 12.0), KSSTEMS_CANCELLED);
    EXPECT_EQ(text(), "cancelled");
    // Only the first poll comes before the folder and the stem files are made.
    EXPECT_EQ(fs::exists(dir.path / "out"), stop > 1);
    EXPECT_LE(prog.values.size(), 2u);  // window reports only, never the final one
    if (stop > 1) {
      // Provisional header: data size 0, whatever frames follow.
      const auto b = slurp(dir.path / "out" / "target_3_vocals.wav");
      // A cancelled run never finalises, so the header still claims no data even when 485,100
      // frames were flushed.
      EXPECT_EQ(u32(b, 40), 0u);
      EXPECT_EQ(u32(b, 4), 36u);
    }
  }
  // From a worker thread of threaded inference.
  cancel.calls = 0;
  // Polls 1 and 2 are the driver's own, so the third comes from inside the threaded window.
  cancel.stop_at = 3;
  EXPECT_EQ(run(1000000, 4, 12.0), KSSTEMS_CANCELLED);
}

TEST_F(Driver, ErrorBufferRules) {
  cancel.stop_at = 1;
  char small[8];
  std::memset(small, 'Z', sizeof small);
  // A length of 1 leaves room for the terminator alone, and the byte after it must stay untouched.
  EXPECT_EQ(run(100, 1, 12.0, 1, small), KSSTEMS_CANCELLED);
  EXPECT_EQ(small[0], '\0');
  EXPECT_EQ(small[1], 'Z');
  std::memset(small, 'Z', sizeof small);
  EXPECT_EQ(run(100, 1, 12.0, 5, small), KSSTEMS_CANCELLED);
  // Four characters and the terminator fill the 5 bytes that were offered.
  EXPECT_EQ(std::string(small), "canc");
  EXPECT_EQ(small[5], 'Z');
  std::memset(small, 'Z', sizeof small);
  const hooks h = fake.make();
  // The poll count is not reset, but every call after the first still answers "stop". A null
  // buffer with a length and a real buffer with length 0 must both be left alone.
  EXPECT_EQ(streaming::separate_streaming(h, "m", &read_song, &rd, 100, dir.file("o").c_str(), 1,
                                          12, nullptr, nullptr, &cancel_poll, &cancel, nullptr, 8),
            KSSTEMS_CANCELLED);
  EXPECT_EQ(streaming::separate_streaming(h, "m", &read_song, &rd, 100, dir.file("o").c_str(), 1,
                                          12, nullptr, nullptr, &cancel_poll, &cancel, small, 0),
            KSSTEMS_CANCELLED);
  EXPECT_EQ(small[0], 'Z');
}

TEST_F(Driver, FailuresMapToTheirCodesAndTexts) {
  {
    rd.fail_on_call = 1;  // the second window's read
    EXPECT_EQ(run(1000000, 1, 12.0), KSSTEMS_INPUT_OR_EXCEPTION);
    EXPECT_EQ(text(), "failed to read input audio");
    const auto b = slurp(dir.path / "out" / "target_0_drums.wav");
    // The first window is complete up to the start of the second one's context, and those frames
    // are on disk before the failing read.
    EXPECT_EQ(b.size(), 44u + 8u * 485100u);  // frames flushed after the first window
    EXPECT_EQ(u32(b, 40), 0u);
  }
  {
    hooks h = fake.make();
    // The load comes before any output, so a failure must not leave a folder behind.
    h.load = [](const std::string&, demucs_model&) { return false; };
    fs::remove_all(dir.path / "out");
    EXPECT_EQ(streaming::separate_streaming(h, "m", &read_song, &rd, 100, dir.file("out").c_str(),
                                            1, 12, nullptr, nullptr, nullptr, nullptr, error, 256),
              KSSTEMS_MODEL_LOAD_FAILED);
    EXPECT_EQ(text(), "failed to load model");
    EXPECT_FALSE(fs::exists(dir.path / "out"));
  }
  {
    hooks h = fake.make();
    h.segmented = [](const demucs_model&, const matrix&, progress_fn) -> tensor3 {
      throw std::runtime_error("a description longer than the buffer");
    };
    // 11 bytes of prefix, 5 of the description and the terminator add up to 17.
    char small[17];
    EXPECT_EQ(streaming::separate_streaming(h, "m", &read_song, &rd, 100, dir.file("out").c_str(),
                                            1, 12, nullptr, nullptr, nullptr, nullptr, small, 17),
              KSSTEMS_INPUT_OR_EXCEPTION);
    EXPECT_EQ(std::string(small), "exception: a des");
    h.segmented = [](const demucs_model&, const matrix&, progress_fn) -> tensor3 {
      throw std::bad_alloc();
    };
    EXPECT_EQ(streaming::separate_streaming(h, "m", &read_song, &rd, 100, dir.file("out").c_str(),
                                            1, 12, nullptr, nullptr, nullptr, nullptr, error, 256),
              KSSTEMS_INPUT_OR_EXCEPTION);
    EXPECT_EQ(text(), "exception: std::bad_alloc");
    // An int is not a std::exception, so it reaches the catch-all handler and its fixed text.
    h.segmented = [](const demucs_model&, const matrix&, progress_fn) -> tensor3 { throw 42; };
    EXPECT_EQ(streaming::separate_streaming(h, "m", &read_song, &rd, 100, dir.file("out").c_str(),
                                            1, 12, nullptr, nullptr, nullptr, nullptr, error, 256),
              KSSTEMS_UNKNOWN_ERROR);
    EXPECT_EQ(text(), "unknown error");
  }
  {
    // The output folder is a file: the first stem cannot be opened.
    std::ofstream(dir.file("blocked")) << "x";
    const hooks h = fake.make();
    const std::string expect =
        "failed to open output " + (fs::path(dir.file("blocked")) / "target_0_drums.wav").string();
    EXPECT_EQ(
        streaming::separate_streaming(h, "m", &read_song, &rd, 100, dir.file("blocked").c_str(), 1,
                                      12, nullptr, nullptr, nullptr, nullptr, error, 256),
        KSSTEMS_OUTPUT_FAILED);
    EXPECT_EQ(text(), expect);
  }
}

TEST_F(Driver, SixStemModelsAddGuitarAndPianoAndOldFilesAreTruncated) {
  fs::create_directories(dir.path / "out");
  // The old file is longer than the 40,044 bytes the run writes, so any part of it that survived
  // would show in the size.
  std::ofstream(dir.path / "out" / "target_0_drums.wav") << std::string(100000, 'x');
  fake.four = false;
  rd.scale = 4.f;  // samples above 1.0 are stored as they are
  ASSERT_EQ(run(5000, 1, 12.0), KSSTEMS_OK);
  for (int j = 0; j < 6; ++j) {
    const auto b = slurp(dir.path / "out" / stem_file_name(j));
    ASSERT_EQ(b.size(), 44u + 8u * 5000u) << j;
  }
  EXPECT_EQ(stem_file_name(4), "target_4_guitar.wav");
  EXPECT_EQ(stem_file_name(5), "target_5_piano.wav");
  EXPECT_EQ(stem_file_name(6), "target_6_unknown.wav");
  const auto b = slurp(dir.path / "out" / "target_5_piano.wav");
  // song(0) is 0.25, so the sixth stem starts at 6 * 4 * 0.25 = 6, well above 1.
  EXPECT_FLOAT_EQ(f32(b, 44), 6.f * 4.f * song(0));
}

// Sample t holds t + 1, so a column shows which frame it came from and cannot be mistaken for zero
// padding. Each chunk carries 33,075 columns of context on either side of its own samples.
TEST(Threaded, ChunksCarryTheirContext) {
  matrix audio(2, 200000);
  for (int t = 0; t < 200000; ++t) audio(0, t) = audio(1, t) = static_cast<float>(t + 1);
  const matrix c0 = stemnet_threaded::detail::make_chunk(audio, 2, 0);
  const matrix c1 = stemnet_threaded::detail::make_chunk(audio, 2, 1);
  ASSERT_EQ(c0.cols(), 100000 + 66150);
  // Before the start of the audio the first sample is repeated, whereas past the end the context
  // is zero, as the last chunk below shows.
  for (int j = 0; j < 33075; ++j) ASSERT_EQ(c0(0, j), 1.f);
  for (int j = 33075; j < c0.cols(); ++j) ASSERT_EQ(c0(1, j), static_cast<float>(j - 33075 + 1));
  // Chunk 1 owns the frames from 100,000 on, so its left context starts at 100,000 - 33,075 =
  // 66,925.
  for (int j = 0; j < 33075 + 100000; ++j) ASSERT_EQ(c1(0, j), static_cast<float>(66925 + j + 1));
  for (int j = 33075 + 100000; j < c1.cols(); ++j) ASSERT_EQ(c1(0, j), 0.f);

  // 200,001 frames do not halve evenly: chunk 0 takes 100,001 and the last chunk one fewer.
  matrix odd(2, 200001);
  odd.setOnes();
  const matrix last = stemnet_threaded::detail::make_chunk(odd, 2, 1);
  EXPECT_EQ(last.cols(), 100000 + 66150);
  EXPECT_EQ(stemnet_threaded::detail::make_chunk(odd, 2, 0).cols(), 100001 + 66150);
}

TEST(Threaded, IdentityChunksBlendBackToTheWindow) {
  demucs_model m;
  m.four_sources = true;
  for (int T : {200000, 200001, 300000}) {
    for (int K : {2, 3}) {
      if (static_cast<float>(T) / K < 66150) continue;
      matrix audio(2, T);
      for (int t = 0; t < T; ++t) {
        audio(0, t) = std::sin(0.01f * t);
        audio(1, t) = std::cos(0.02f * t);
      }
      std::ostringstream sink;
      auto* old = std::cout.rdbuf(sink.rdbuf());
      // The model returns its input, so a wrong chunk position or a blend that is not normalised
      // would show as a difference from the window.
      const tensor3 y = stemnet_threaded::detail::threaded_inference(
          m, audio, K, "", {}, [](const demucs_model&, const matrix& a, progress_fn p) {
            p(0.375f, "working");
            tensor3 r(4, 2, a.cols());
            for (Eigen::Index t = 0; t < a.cols(); ++t)
              for (int c = 0; c < 2; ++c)
                for (int s = 0; s < 4; ++s) r(s, c, t) = a(c, t);
            return r;
          });
      // Restored before the assertions, because a failing one returns at once and sink is about to
      // go out of scope.
      std::cout.rdbuf(old);
      ASSERT_EQ(y.dimension(2), T);
      for (int t = 0; t < T; t += 7)
        for (int s = 0; s < 4; ++s) ASSERT_NEAR(y(s, 1, t), audio(1, t), 2e-6) << T << " " << t;
      // Thread 1 exists for both chunk counts, and 0.375 must appear as a percentage with three
      // decimals.
      EXPECT_NE(sink.str().find("[THREAD 1] (37.500%) working\n"), std::string::npos);
    }
  }
  // The process's own number format is left as it was.
  EXPECT_EQ(std::cout.flags() & std::ios::floatfield, std::ios::fmtflags{});
  EXPECT_EQ(stemnet_threaded::detail::progress_line("> ", 1, 0.375f, "t"),
            "> [THREAD 1] (37.500%) t\n");
}

// A stream buffer that makes racing writers interleave for certain: after a piece that does
// not end a line it waits (bounded) until another thread has written. It also notes any two
// threads inside it at once, which on a plain string buffer would be a data race.
class interleaving_buf : public std::streambuf {
 public:
  std::string text() {
    std::lock_guard lock(m_);
    return text_;
  }
  bool overlapped() const { return overlapped_; }

 protected:
  // The class sets up no put area, so single characters arrive here and strings in xsputn; both go
  // through put.
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    put(&ch, 1);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    put(s, n);
    return n;
  }

 private:
  void put(const char* s, std::streamsize n) {
    // Counted before the mutex is taken, so a second thread is noticed even while it is still
    // waiting to get in.
    if (inside_.fetch_add(1) > 0) overlapped_ = true;
    std::unique_lock lock(m_);
    text_.append(s, static_cast<std::size_t>(n));
    const long mine = ++writes_;
    cv_.notify_all();
    // Leaves the count before waiting; otherwise a thread that merely waits would make the next
    // writer look like an overlap.
    inside_.fetch_sub(1);
    if (n > 0 && s[n - 1] != '\n') {
      // The wait releases the mutex so that others can write. The limit of 2 seconds lets a writer
      // with no partner go on.
      cv_.wait_for(lock, std::chrono::seconds(2), [&] { return writes_ != mine; });
    }
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::string text_;
  long writes_ = 0;
  std::atomic<int> inside_{0};
  std::atomic<bool> overlapped_{false};
};

TEST(Threaded, WorkersWriteWholeConsoleLines) {
  // Segmented inference on each chunk prints its shift and split lines from the worker thread,
  // beside the workers' progress lines; none may be cut into by another thread's text.
  demucs_model m;
  m.four_sources = true;
  matrix audio(2, 300000);
  // The chunks are normalised before the runner sees them and restored afterwards, so an identity
  // runner must bring back 0.5.
  audio.setConstant(0.5f);
  const stemnet::detail::segment_runner identity = [](const demucs_model&,
                                                      demucs_segment_buffers& b, stft_buffers&,
                                                      const progress_fn& p, float start, float) {
    p(start, "segment");
    for (Eigen::Index n = 0; n < b.mix.cols(); ++n)
      for (int c = 0; c < 2; ++c)
        for (int s = 0; s < 4; ++s) b.targets(s, c, n) = b.mix(c, n);
  };
  interleaving_buf buf;
  auto* old = std::cout.rdbuf(&buf);
  const tensor3 y = stemnet_threaded::detail::threaded_inference(
      m, audio, 3, "", {}, [&](const demucs_model& mm, const matrix& chunk, progress_fn p) {
        return stemnet::detail::demucs_inference(mm, chunk, std::move(p), identity);
      });
  std::cout.rdbuf(old);
  EXPECT_FALSE(buf.overlapped());
  // Shift offsets are random, so the pattern accepts any digits there; a line with another
  // thread's text inside it matches none of the three forms.
  const std::regex line(R"(1\., apply model w/ shift, offset: \d+|)"
                        R"(2\., apply model w/ split, offset: \d+, chunk shape: \(2, \d+\)|)"
                        R"(\[THREAD [0-2]\] \(0\.000%\) segment)");
  std::istringstream lines(buf.text());
  std::string l;
  int count = 0;
  while (std::getline(lines, l)) {
    EXPECT_TRUE(std::regex_match(l, line)) << l;
    ++count;
  }
  // A chunk is 166,150 columns and at most 188,200 with its shift, which fits in one segment
  // stride. Each of the 3 workers therefore prints one shift, one split and one progress line.
  EXPECT_EQ(count, 3 * 3);
  EXPECT_NEAR(y(2, 1, 123456), 0.5f, 1e-6f);
}

TEST(Threaded, ChunkResultsBlendWithTheirContextWeights) {
  // Chunk i answers the constant i + 1, so every output sample shows the weights of the chunks
  // that cover it. Weights are w[j] = min(j + 1, seg - j) / M on the left context, 1 over the
  // chunk's own samples up to column seg, then w read backwards to the end of the right context.
  demucs_model m;
  m.four_sources = true;
  const auto tagged = [](const demucs_model&, const matrix& a, progress_fn) {
    tensor3 r(4, 2, a.cols());
    r.setConstant(a(0, 33075) + 1.f);  // the chunk's first own sample holds its index
    return r;
  };
  // Each wanted value is the weighted mean of chunk numbers 1 to 3 at frame t. At frame 80,000
  // chunk 0 is in column 113,075 and weighs 46,926, while chunk 1 is in column 13,075 and weighs
  // 13,076.
  const struct {
    int T, K, t;
    double want;
  } cases[] = {
      {200000, 2, 0, 1.0},
      {200000, 2, 66924, 1.0},  // before chunk 1's left context
      // seg 100,000, M 50,000: chunk 0 falls (w[seg + 66149 - j]), chunk 1 rises (w[j]).
      {200000, 2, 80000, (1.0 * 46926 + 2.0 * 13076) / (46926 + 13076)},
      // Chunk 1's own samples start at full weight beside chunk 0's falling ramp.
      {300000, 3, 100000, (1.0 * 33075 / 50000 + 2.0) / (33075.0 / 50000 + 1.0)},
      {300000, 3, 133074, (1.0 * 1 / 50000 + 2.0) / (1.0 / 50000 + 1.0)},
      {300000, 3, 150000, 2.0},
      {300000, 3, 299999, 3.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "T " << c.T << " K " << c.K << " t " << c.t);
    matrix audio(2, c.T);
    const int seg = (c.T + c.K - 1) / c.K;
    // Integer division gives each frame the index of the chunk that owns it, which is what the
    // tagged model reads back.
    for (int t = 0; t < c.T; ++t) audio(0, t) = audio(1, t) = static_cast<float>(t / seg);
    std::ostringstream sink;
    auto* old = std::cout.rdbuf(sink.rdbuf());
    const tensor3 y = stemnet_threaded::detail::threaded_inference(m, audio, c.K, "", {}, tagged);
    std::cout.rdbuf(old);
    for (int s = 0; s < 4; ++s)
      for (int ch = 0; ch < 2; ++ch) EXPECT_NEAR(y(s, ch, c.t), c.want, 1e-5) << s << " " << ch;
  }
}

TEST(Threaded, TheLowestNumberedWorkerFailureWins) {
  demucs_model m;
  m.four_sources = true;
  matrix audio(2, 300000);
  // Whole numbers up to 299,999 are exact in a float, so the workers can be recognised by
  // comparing their first own sample for equality.
  for (int t = 0; t < 300000; ++t) audio(0, t) = audio(1, t) = static_cast<float>(t);
  try {
    stemnet_threaded::detail::threaded_inference(
        m, audio, 3, "", {}, [](const demucs_model&, const matrix& a, progress_fn) -> tensor3 {
          const float first = a(0, 33075);  // the chunk's first own sample
          if (first == 0.f) throw std::bad_alloc();
          // The third chunk owns the frames from 200,000 on. Whichever of the two throws first,
          // the error of worker 0 has to reach the caller.
          if (first == 200000.f) throw CancelledError{};
          return tensor3(4, 2, a.cols());
        });
    FAIL() << "no exception";
  } catch (const std::bad_alloc&) {
  } catch (...) {
    FAIL() << "the cancellation of worker 2 replaced worker 0's failure";
  }
}

}  // namespace
}  // namespace stemnet

namespace stemnet {
namespace {

// Goes through the exported function with the real loader. A null read callback is refused before
// anything is loaded, and a model path that does not exist gives the load failure.
TEST(ExportedFunction, ValidatesAndReportsALoadFailure) {
  kestrin::testing::TempDir dir;
  reader rd;
  rd.frames = 100;
  char error[64];
  EXPECT_EQ(ksstems_separate_streaming("m", nullptr, &rd, 100, dir.file("o").c_str(), 1, 12.0,
                                       nullptr, nullptr, nullptr, nullptr, error, sizeof error),
            KSSTEMS_INVALID_ARGUMENTS);
  EXPECT_STREQ(error, "invalid arguments");
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const std::int32_t code = ksstems_separate_streaming(
      dir.file("absent.bin").c_str(), &read_song, &rd, 100, dir.file("o").c_str(), 1, 12.0, nullptr,
      nullptr, nullptr, nullptr, error, sizeof error);
  ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, KSSTEMS_MODEL_LOAD_FAILED);
  EXPECT_STREQ(error, "failed to load model");
  EXPECT_NE(err.find("failed to open"), std::string::npos);
  // The output folder is created only after a successful load.
  EXPECT_FALSE(std::filesystem::exists(dir.file("o")));
}

}  // namespace
}  // namespace stemnet
