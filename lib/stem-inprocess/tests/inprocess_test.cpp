// The in-process backend: the prepared WAV's checks and messages, the memory gate and worker
// count, the callbacks and the mapping of the flat function's outcome.
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "inference/separate.h"
#include "inference/stem_writer.h"
#include "lib/stem-inprocess/ffi.h"
#include "lib/stem-inprocess/inprocess.h"
#include "lib/stem-inprocess/tests/wav_bytes.h"
#include "platform/core/testing/temp_dir.h"

namespace vantorel_stem_inprocess {
namespace {

namespace es = vantorel_stem_engine;
namespace fs = std::filesystem;
using inprocess::InProcessEngine;
using inprocess::threads_for_available;
using testing::wav_bytes;

// Well above the four-worker tier, so memory limits nothing unless a test lowers it.
constexpr std::uint64_t kPlenty = 64ull << 30;

struct flat_call {
  int calls = 0;
  std::string model, out_dir;
  std::uint64_t frames = 0;
  std::int32_t threads = 0;
  // -1 shows that the function was not called; the engine passes 0 when there is no segment
  // length.
  double seconds = -1;
};

// A flat function that records its arguments, optionally drives the callbacks, and returns
// `code` with `text` in the buffer.
struct fake_flat {
  // Set by Adapter::engine(). The engine keeps its own copy of the fake, so the record has to live
  // outside it.
  flat_call* log;
  std::int32_t code = 0;
  std::string text;
  std::function<void(ksstems_read_fn, void*, ksstems_progress_fn, ksstems_cancel_fn)> drive;
  std::int32_t operator()(const char* model, ksstems_read_fn read, void* ru, std::uint64_t frames,
                          const char* out, std::int32_t threads, double seconds,
                          ksstems_progress_fn progress, void* pu, ksstems_cancel_fn cancel,
                          void* cu, char* error, std::uint64_t len) const {
    (void)pu;
    (void)cu;
    ++log->calls;
    log->model = model;
    log->out_dir = out;
    log->frames = frames;
    log->threads = threads;
    log->seconds = seconds;
    // Gets a single user pointer, which serves all three callbacks because the engine passes the
    // same context for each.
    if (drive) drive(read, ru, progress, cancel);
    // Writes no terminator: a shorter text ends at the zeros the engine filled the buffer with,
    // and one of 512 bytes leaves no NUL at all.
    if (!text.empty()) std::memcpy(error, text.data(), std::min<std::size_t>(text.size(), len));
    return code;
  }
};

// Holds a request that succeeds as soon as good_wav() has written the input; a test then spoils
// the one thing it is about. The probe and the call record are shared with the engines built here,
// so both can be changed or read between runs.
class Adapter : public ::testing::Test {
 protected:
  kestrin::testing::TempDir dir;
  std::shared_ptr<es::memory::fake_probe> probe = std::make_shared<es::memory::fake_probe>();
  flat_call log;
  es::SeparationRequest request;

  void SetUp() override {
    probe->available = kPlenty;
    request.policy = es::BackendPolicy{12.0, 4, 4};
    request.model_path = dir.file("model.bin");
    request.input_path = dir.file("input.wav");
    request.output_dir = dir.file("job");
    request.cancel_flag = std::make_shared<std::atomic<bool>>(false);
    request.threads = 4;
  }

  // Builds a new engine for each call, with the same number in both thread fields of its policy.
  // The request has a policy of its own, which this does not touch.
  InProcessEngine engine(fake_flat f, std::size_t max_threads = 4) {
    f.log = &log;
    return InProcessEngine(es::BackendPolicy{12.0, max_threads, max_threads}, probe, f);
  }

  es::BackendResult run(fake_flat f = {}, es::ProgressSink sink = {}) {
    return engine(std::move(f)).separate(request, std::move(sink));
  }

  // Frame t holds t on the left and -t on the right, so swapped channels or a shifted window show
  // in the values.
  void good_wav(std::uint32_t frames = 10) {
    wav_bytes()
        .riff()
        .fmt(1, 2, 44100, 16)
        .data(frames,
              [](std::uint32_t t) {
                return std::pair<int, int>(static_cast<int>(t), -static_cast<int>(t));
              })
        .save(dir.file("input.wav"));
  }
};

// Goes through separate(), since the chunk walk itself is private to its source file. A refused
// file must give the exact message and must not reach the flat function; an accepted one must
// report its frame count there.
TEST_F(Adapter, InputWavWalkMessages) {
  struct wcase {
    const char* what;
    wav_bytes bytes;
    const char* error;  // nullptr: accepted
    std::uint64_t frames = 0;
  };
  auto one = [](std::uint32_t) { return std::pair<int, int>(1, 1); };
  std::vector<wcase> cases;
  // Eight bytes, less than the 12 of the file header.
  cases.push_back({"too short", wav_bytes().raw("RIFF1234"), "Input WAV is too short"});
  cases.push_back({"not RIFF", wav_bytes().raw("RIFX").u32(0).raw("WAVE"),
                   "Input WAV is not a RIFF/WAVE file"});
  cases.push_back({"not WAVE", wav_bytes().raw("RIFF").u32(0).raw("AVI "),
                   "Input WAV is not a RIFF/WAVE file"});
  // Both an unknown chunk and the two extra fmt bytes have to be skipped to find the data.
  cases.push_back({"LIST first, 18-byte fmt",
                   wav_bytes().riff().chunk("LIST", 26).fmt(1, 2, 44100, 16, 18).data(3, one),
                   nullptr, 3});
  // If the pad byte were not counted, the next chunk header would be read one byte too early.
  cases.push_back({"odd chunk with pad byte",
                   wav_bytes().riff().chunk("junk", 5).fmt(1, 2, 44100, 16).data(2, one), nullptr,
                   2});
  // The format is judged on reaching the data, so the fmt chunk behind it comes too late and the
  // message shows zeros.
  cases.push_back({"data before fmt", wav_bytes().riff().data(2, one).fmt(1, 2, 44100, 16),
                   "Prepared WAV must be 44.1 kHz 16-bit stereo (got 0 Hz, 0 ch, 0 bit)"});
  cases.push_back({"24-bit", wav_bytes().riff().fmt(1, 2, 44100, 24).data(2, one),
                   "Prepared WAV must be 44.1 kHz 16-bit stereo (got 44100 Hz, 2 ch, 24 bit)"});
  cases.push_back({"mono 48 kHz", wav_bytes().riff().fmt(1, 1, 48000, 16).data(2, one),
                   "Prepared WAV must be 44.1 kHz 16-bit stereo (got 48000 Hz, 1 ch, 16 bit)"});
  cases.push_back(
      {"float", wav_bytes().riff().fmt(3, 2, 44100, 32).data(2, one), "Input WAV is not PCM"});
  // The other fields are right here; the format tag alone is enough for the refusal, and it is
  // checked first.
  cases.push_back({"extensible", wav_bytes().riff().fmt(0xFFFE, 2, 44100, 16).data(2, one),
                   "Input WAV is not PCM"});
  // All 14 announced bytes are there, but a size under 16 is refused before they are read.
  cases.push_back({"short fmt",
                   wav_bytes().riff().raw("fmt ").u32(14).u16(1).u16(2).u32(44100).u32(0).u16(0),
                   "Malformed fmt chunk"});
  // The opposite case: the size is fine, but only 4 of the 16 bytes exist.
  cases.push_back({"fmt cut by end of file", wav_bytes().riff().raw("fmt ").u32(16).u16(1).u16(2),
                   "Malformed fmt chunk"});
  cases.push_back(
      {"no data chunk", wav_bytes().riff().fmt(1, 2, 44100, 16), "Input WAV has no data chunk"});
  // Also runs out of chunks like the case above, but without a format seen the message is about
  // the format.
  cases.push_back({"no chunks at all", wav_bytes().riff(),
                   "Prepared WAV must be 44.1 kHz 16-bit stereo (got 0 Hz, 0 ch, 0 bit)"});
  {
    wav_bytes b;
    // 10 / 4 leaves 2 frames, and the last two bytes are ignored.
    b.riff().fmt(1, 2, 44100, 16).raw("data").u32(10);
    for (int k = 0; k < 10; ++k) b.b.push_back(0);
    cases.push_back({"10-byte data holds 2 frames", b, nullptr, 2});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.bytes.save(dir.file("input.wav"));
    // Clears the record, so a call from an earlier case cannot count for this one.
    log = {};
    const auto r = run();
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.error);
      EXPECT_EQ(log.calls, 0);
    } else {
      EXPECT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(log.frames, c.frames);
    }
  }
  request.input_path = dir.file("absent.wav");
  const auto r = run();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Failed to open input WAV: No such file or directory (os error 2)");
}

TEST(ThreadsForAvailable, FollowsTheMemoryTiers) {
  // The pairs of values one byte apart sit at a tier plus the margin: 7,600,000,000 + 268,435,456
  // = 7,868,435,456 is the first amount that allows 2 workers. The smaller requests at the same
  // amounts show that memory does not raise a request, and the largest value shows that the extra
  // workers stop at the request.
  const struct {
    std::optional<std::uint64_t> free;
    std::size_t requested, want;
  } cases[] = {
      {std::nullopt, 7, 7},   {0, 4, 1},
      {7868435455ull, 4, 1},  {7868435456ull, 4, 2},
      {7868435456ull, 1, 1},  {10368435455ull, 4, 2},
      {10368435456ull, 4, 3}, {10368435456ull, 2, 2},
      {12868435456ull, 4, 4}, {12868435456ull, 3, 3},
      {9000000000ull, 4, 2},  {18500000000ull, 8, 6},
      {18500000000ull, 4, 4}, {18500000000ull, 5, 5},
      {UINT64_MAX, 100, 100},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(threads_for_available(c.free, c.requested), c.want)
        << c.free.value_or(0) << " " << c.requested;
  }
}

TEST(ThreadCeiling, HalfTheMemoryAndHalfTheProcessors) {
  // The last two totals are exactly twice the four-worker and three-worker limits (12,868,435,456
  // and 10,368,435,456), with processors to spare. The rows with 2 processors or with unknown
  // values end at 1, and 64 GiB with 10 processors stops at 4 although half the processors would
  // be 5.
  const struct {
    std::optional<std::uint64_t> total;
    std::optional<unsigned> cpus;
    std::size_t want;
  } cases[] = {
      {16ull << 30, 8u, 2},     {64ull << 30, 10u, 4},    {16ull << 30, 2u, 1},
      {64ull << 30, 1u, 1},     {std::nullopt, 8u, 1},    {64ull << 30, std::nullopt, 1},
      {25736870912ull, 16u, 4}, {20736870912ull, 16u, 3},
  };
  for (const auto& c : cases) {
    es::memory::fake_probe p;
    p.total = c.total;
    p.processors = c.cpus;
    EXPECT_EQ(inprocess::thread_ceiling(p), c.want);
  }
}

TEST_F(Adapter, MemoryGateAndWorkerCount) {
  good_wav();
  struct mcase {
    std::optional<std::uint64_t> free;
    std::size_t requested, max;
    std::int32_t used;
    std::optional<es::MemoryFallback> fallback;
  } cases[] = {
      {9000000000ull, 4, 4, 2, es::FewerThreads{4, 2}},
      {20000000000ull, 2, 4, 2, std::nullopt},
      {std::nullopt, 3, 4, 3, std::nullopt},
      {kPlenty, 0, 4, 1, std::nullopt},
      {kPlenty, 9, 4, 4, std::nullopt},
      {6000000000ull, 9, 2, 1, es::FewerThreads{2, 1}},
  };
  // A request of 9 under a maximum of 4 reports no fallback, since the policy and not the memory
  // cut it. Under a maximum of 2 with 6 GB the fallback reads 2 to 1, counted from the clamped
  // request and not from 9.
  for (const auto& c : cases) {
    probe->available = c.free;
    request.threads = c.requested;
    request.memory_fallback.reset();
    log = {};
    ASSERT_TRUE(engine({}, c.max).separate(request, {}).has_value());
    EXPECT_EQ(log.threads, c.used);
    EXPECT_EQ(request.memory_fallback, c.fallback);
    // The length is taken from the request's policy.
    EXPECT_EQ(log.seconds, 12.0);
  }
  // One byte less than a single worker needs (4,200,000,000 + 268,435,456), so the run is refused
  // instead of being cut to one thread.
  probe->available = 4468435455ull;
  log = {};
  request.model_path = std::string("bad\xff");  // would fail conversion, but memory comes first
  const auto r = run();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), es::backend::kLowMemoryText);
  EXPECT_EQ(log.calls, 0);
  EXPECT_FALSE(engine({}).preflight(es::ModelFormat::ggml).has_value());
  probe->available = 4468435456ull;
  // The exact limit passes, and the format plays no part in the memory check.
  EXPECT_TRUE(engine({}).preflight(es::ModelFormat::onnx).has_value());
}

TEST_F(Adapter, PathsMustBeUtf8WithoutNul) {
  good_wav();
  // The byte FF does not occur in UTF-8; the message shows the replacement character, bytes EF BF
  // BD, in its place.
  request.model_path = std::string("mo\xffl.bin");
  auto r = run();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "path is not valid UTF-8: mo\xEF\xBF\xBDl.bin");
  request.model_path = dir.file("model.bin");
  // The explicit length keeps the part after the NUL, which a plain literal would lose. The model
  // path is valid again because it is converted first and would hide this error.
  request.output_dir = std::string("jo\0b", 4);
  r = run();
  ASSERT_FALSE(r.has_value());
  // 26 bytes of message and the 4 of the path.
  EXPECT_EQ(r.error(), std::string("path contains a NUL byte: jo\0b", 30));
  EXPECT_EQ(log.calls, 0);
  // The fallback is written before the paths are converted.
  probe->available = 9000000000ull;
  request.memory_fallback.reset();
  // Still fails on the output folder, yet leaves the fallback in the request.
  run();
  EXPECT_EQ(request.memory_fallback, es::MemoryFallback(es::FewerThreads{4, 2}));
}

TEST_F(Adapter, OutcomeMapping) {
  good_wav();
  // The code decides first: 0 is success and 5 is cancelled without a look at the text. For other
  // codes the text is the error, with broken UTF-8 replaced, and the bare code is named only when
  // the buffer is empty. The 512-byte text fills the buffer, so its end must come from the size
  // and not from a NUL.
  struct ocase {
    const char* what;
    std::int32_t code;
    std::string text;
    std::optional<std::string> want_error;  // nullopt: success
  } cases[] = {
      {"success", 0, "", std::nullopt},
      {"cancelled whatever the text", 5, "whatever", "cancelled"},
      {"empty buffer", 2, "", "stem separation failed (code 2)"},
      {"flat text", 1, "audio is too long to separate (15 minute maximum)",
       "audio is too long to separate (15 minute maximum)"},
      {"invalid UTF-8", 3, "bad \xC3 byte", "bad \xEF\xBF\xBD byte"},
      {"buffer without NUL", 6, std::string(512, 'a'), std::string(512, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake_flat f;
    f.code = c.code;
    f.text = c.text;
    const auto r = run(f);
    if (!c.want_error) {
      EXPECT_TRUE(r.has_value());
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), *c.want_error);
    }
  }
  EXPECT_EQ(engine({}).name(), "in-process");
  EXPECT_TRUE(engine({}).supports_format(es::ModelFormat::ggml));
  EXPECT_FALSE(engine({}).supports_format(es::ModelFormat::onnx));
  // The policy is the same for every format, even one the engine does not support.
  EXPECT_EQ(engine({}).policy_for(es::ModelFormat::onnx)->max_threads, 4u);
}

TEST_F(Adapter, CallbacksReadConvertReportAndCancel) {
  good_wav(10);
  std::vector<float> got(20);
  std::vector<float> progress;
  // Stays -1 if the drive function does not get as far as the last read.
  int reads_after_failure = -1;
  fake_flat f;
  f.code = 3;
  f.drive = [&](ksstems_read_fn read, void* ru, ksstems_progress_fn prog,
                ksstems_cancel_fn cancel) {
    EXPECT_EQ(read(ru, 0, 10, got.data()), 1);
    prog(ru, 0.25f);
    EXPECT_EQ(cancel(ru), 0);
    // The context points at this same flag, so the change is seen by the next cancel call during
    // the run.
    request.cancel_flag->store(true);
    EXPECT_EQ(cancel(ru), 1);
    // 8 + 3 = 11 lies beyond the 10 frames.
    EXPECT_EQ(read(ru, 8, 3, got.data()), 0);  // past the end
    // A good window by itself; it fails because the context already holds an error.
    reads_after_failure = read(ru, 0, 1, got.data());
  };
  const auto r = run(f, [&](float x) { progress.push_back(x); });
  ASSERT_FALSE(r.has_value());
  // The stored read error wins over both the code 3 and the cancel flag set above.
  EXPECT_EQ(r.error(), "internal error: window past end of input");
  EXPECT_EQ(reads_after_failure, 0);  // every read after the first failure fails at once
  // The values come from the first read; the two refused ones leave the buffer as it was.
  for (int t = 0; t < 10; ++t) {
    EXPECT_EQ(got[2 * t], static_cast<float>(t) / 32768.f);
    EXPECT_EQ(got[2 * t + 1], -static_cast<float>(t) / 32768.f);
  }
  EXPECT_EQ(progress, std::vector<float>{0.25f});
}

TEST_F(Adapter, ExtremeSamplesAndTruncatedData) {
  wav_bytes()
      .riff()
      .fmt(1, 2, 44100, 16)
      .data(2,
            [](std::uint32_t t) {
              return t == 0 ? std::pair<int, int>(-32768, 32767) : std::pair<int, int>(0, 0);
            })
      .save(dir.file("input.wav"));
  std::vector<float> got(4);
  fake_flat f;
  f.drive = [&](ksstems_read_fn read, void* ru, ksstems_progress_fn, ksstems_cancel_fn) {
    read(ru, 0, 2, got.data());
  };
  ASSERT_TRUE(run(f).has_value());
  // The scale is 1/32768, so the lowest sample gives exactly -1 while the highest stays just below
  // 1.
  EXPECT_EQ(got[0], -1.f);
  EXPECT_EQ(got[1], 32767.f / 32768.f);

  // A data chunk that claims more than the file holds passes the walk, then fails to read.
  wav_bytes b;
  // Claims 4,000 bytes, that is 1,000 frames, but only 4 bytes follow.
  b.riff().fmt(1, 2, 44100, 16).raw("data").u32(4000);
  b.u32(0);
  b.save(dir.file("input.wav"));
  fake_flat g;
  g.code = 3;
  g.drive = [&](ksstems_read_fn read, void* ru, ksstems_progress_fn, ksstems_cancel_fn) {
    // The temporary vector lives until the end of the whole statement, so the buffer is valid
    // during the read.
    read(ru, 0, 1000, std::vector<float>(2000).data());
  };
  const auto r = run(g);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Truncated input WAV window");
}

TEST_F(Adapter, FailingCallbacksEndAsPanicked) {
  good_wav();
  fake_flat f;
  f.code = 3;
  int cancel_after = -1;
  f.drive = [&](ksstems_read_fn read, void* ru, ksstems_progress_fn prog,
                ksstems_cancel_fn cancel) {
    // The sink throws inside this call. The trampoline catches it and returns normally, so the
    // lines below still run.
    prog(ru, 0.5f);
    // The request's own flag is not set; the 1 comes from the panic alone.
    cancel_after = cancel(ru);
    std::vector<float> buf(4);
    // The window is good, but reads are refused after a panic.
    EXPECT_EQ(read(ru, 0, 2, buf.data()), 0);
  };
  const auto r = run(f, [](float) { throw std::runtime_error("sink broke"); });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "stem separation callback panicked");
  EXPECT_EQ(cancel_after, 1);
}

// The flat function with the analytic identity model in place of the network.
std::int32_t identity_flat(const char* model, ksstems_read_fn read, void* ru, std::uint64_t frames,
                           const char* out, std::int32_t threads, double seconds,
                           ksstems_progress_fn progress, void* pu, ksstems_cancel_fn cancel,
                           void* cu, char* error, std::uint64_t len) {
  // Replaces only the loading and the network: the first hook reports a four-stem model as loaded,
  // the second copies the mix into each stem. Reading through the callbacks and writing the files
  // are left to separate_streaming(), so the test covers the way from the WAV to the stems.
  stemnet::streaming::hooks h{
      [](const std::string&, stemnet::demucs_model& m) {
        m.four_sources = true;
        return true;
      },
      [](const stemnet::demucs_model&, const stemnet::matrix& a, stemnet::progress_fn p) {
        p(0.f, "x");
        stemnet::tensor3 y(4, 2, a.cols());
        for (Eigen::Index t = 0; t < a.cols(); ++t)
          for (int c = 0; c < 2; ++c)
            for (int s = 0; s < 4; ++s) y(s, c, t) = a(c, t);
        return y;
      }};
  return stemnet::streaming::separate_streaming(h, model, read, ru, frames, out, threads, seconds,
                                                progress, pu, cancel, cu, error, len);
}

TEST_F(Adapter, IdentityRunWritesTheStemsAndHonoursCancel) {
  const std::uint32_t N = 100000;
  wav_bytes()
      .riff()
      .fmt(1, 2, 44100, 16)
      .data(
          N,
          [](std::uint32_t t) { return std::pair<int, int>(static_cast<int>(t % 2000) - 1000, 7); })
      .save(dir.file("input.wav"));
  std::vector<float> progress;
  std::ostringstream sink;
  // Diverts standard output for the run.
  auto* old = std::cout.rdbuf(sink.rdbuf());
  InProcessEngine e(es::BackendPolicy{12.0, 4, 4}, probe, &identity_flat);
  const auto r = e.separate(request, [&](float x) { progress.push_back(x); });
  // Restored before the assertions: a failing ASSERT returns at once and would leave std::cout
  // pointing at a destroyed buffer.
  std::cout.rdbuf(old);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(progress.back(), 1.f);
  for (int j = 0; j < 4; ++j) {
    const fs::path p = request.output_dir / stemnet::stem_file_name(j);
    // A 44-byte header and two 4-byte floats per frame, 800,044 bytes in all.
    ASSERT_EQ(fs::file_size(p), 44u + 8u * N);
    std::ifstream f(p, std::ios::binary);
    // Frame 1234 begins at byte 44 + 9,872 = 9,916; its left sample is 234 and its right one 7,
    // both over 32768.
    f.seekg(44 + 8 * 1234);
    float lr[2];
    f.read(reinterpret_cast<char*>(lr), 8);
    EXPECT_FLOAT_EQ(lr[0], static_cast<float>(1234 % 2000 - 1000) / 32768.f);
    EXPECT_FLOAT_EQ(lr[1], 7.f / 32768.f);
  }
  // Set before the run starts, so the second run must end as cancelled.
  request.cancel_flag->store(true);
  old = std::cout.rdbuf(sink.rdbuf());
  const auto c = e.separate(request, {});
  std::cout.rdbuf(old);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error(), "cancelled");
}

TEST(Ffi, ErrorMessageStopsAtTheFirstNul) {
  ffi::ErrorBuffer b{};
  // Copies the bytes after the NUL too, which must not show up in the text.
  std::memcpy(b.data(), "abc\0def", 7);
  EXPECT_EQ(ffi::error_message(b), "abc");
  b.fill('x');
  EXPECT_EQ(ffi::error_message(b).size(), 512u);
  // A null context or a null output makes the read fail without touching either; a null context
  // also means not cancelled.
  EXPECT_EQ(ffi::read_trampoline(nullptr, 0, 1, nullptr), 0);
  EXPECT_EQ(ffi::cancel_trampoline(nullptr), 0);
  ffi::CallbackContext ctx;
  std::vector<float> out(2);
  // The context has no reader; that is recorded as an error, not thrown as the exception an empty
  // std::function would raise.
  EXPECT_EQ(ffi::read_trampoline(&ctx, 0, 1, out.data()), 0);
  EXPECT_EQ(ctx.error, "internal error: streaming read callback missing");
}

}  // namespace
}  // namespace vantorel_stem_inprocess
