/*
 * Checks the prepared WAV, the free memory and the paths, then runs the flat separation function
 * and turns its outcome into a result. A run opens the file, walks its chunks to the samples and
 * picks a worker count that fits the memory; the function then pulls audio through the read
 * callback from that same open file. Reader, callback context and error buffer are locals of
 * separate(), so the function must be done with them when it returns.
 */
#include "lib/stem-inprocess/inprocess.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "lib/stem-inprocess/ffi.h"
#include "platform/core/os_error.h"

namespace vantorel_stem_inprocess::inprocess {

namespace es = vantorel_stem_engine;

namespace {

constexpr std::uint64_t kMargin = 268435456ull;  // 256 MiB
constexpr std::uint64_t kTier[4] = {4200000000ull, 7600000000ull, 10100000000ull, 12600000000ull};
constexpr std::uint64_t kExtraThreadBytes = 2800000000ull;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

std::uint32_t le32(const unsigned char* b) {
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}
std::uint16_t le16(const unsigned char* b) {
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

struct file_closer {
  std::FILE* f = nullptr;
  ~file_closer() {
    if (f) std::fclose(f);
  }
};

// Walks the prepared WAV's chunks up to "data"; fills data_offset and frames.
std::expected<void, std::string> walk_wav(std::FILE* f, ffi::WavWindowReader& reader) {
  unsigned char head[12];
  if (std::fread(head, 1, 12, f) != 12) return std::unexpected("Input WAV is too short");
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) {
    return std::unexpected("Input WAV is not a RIFF/WAVE file");
  }
  std::uint64_t p = 12;
  unsigned channels = 0, rate = 0, bits = 0;
  // Captures by reference, so the message shows what has been read so far: zeros when no fmt chunk
  // came first.
  auto wrong_format = [&] {
    return std::unexpected(
        fmt::format("Prepared WAV must be 44.1 kHz 16-bit stereo (got {} Hz, {} ch, {} bit)", rate,
                    channels, bits));
  };
  for (;;) {
    // Seeks for every chunk, because the body of the previous one was skipped or read only in
    // part.
    if (::fseeko(f, static_cast<off_t>(p), SEEK_SET) != 0) {
      return std::unexpected(fmt::format("Failed to seek WAV: {}", kestrin::os_error_text(errno)));
    }
    unsigned char chunk[8];
    // The end of the chunks. With a good format only the data is missing; otherwise the format is
    // the message.
    if (std::fread(chunk, 1, 8, f) != 8) {
      if (channels == 2 && bits == 16 && rate == 44100) {
        return std::unexpected("Input WAV has no data chunk");
      }
      return wrong_format();
    }
    const std::uint32_t size = le32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      // Only the first 16 bytes matter; a longer fmt chunk is passed over by the next seek.
      unsigned char fmtb[16];
      if (size < 16 || std::fread(fmtb, 1, 16, f) != 16) {
        return std::unexpected("Malformed fmt chunk");
      }
      if (le16(fmtb) != 1) return std::unexpected("Input WAV is not PCM");
      channels = le16(fmtb + 2);
      rate = le32(fmtb + 4);
      bits = le16(fmtb + 14);
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!(channels == 2 && bits == 16 && rate == 44100)) return wrong_format();
      reader.data_offset = p + 8;
      // Whole frames only: 10 bytes hold 2. A size beyond the end of the file is not noticed here
      // but by the read that runs short.
      reader.frames = size / 4;
      return {};
    }
    // Chunks are padded to an even length: one of 5 bytes at offset 12 is followed by the next at
    // 12 + 8 + 5 + 1 = 26. The 64-bit position keeps a large 32-bit size from wrapping.
    p = p + 8 + size + (size & 1);
  }
}

}  // namespace

std::size_t threads_for_available(std::optional<std::uint64_t> available, std::size_t requested) {
  if (!available) return requested;
  const std::size_t cap = std::min<std::size_t>(requested, 4);
  // One worker is the floor even when its tier does not fit; refusing the run is the job of
  // check_available_memory(). With 9,000,000,000 bytes and a request of 4, the second tier
  // (7,868,435,456 with the margin) fits and the third (10,368,435,456) does not, so the result is
  // 2.
  std::size_t best = 1;
  for (std::size_t n = 1; n <= cap; ++n) {
    if (*available >= saturating_add(kTier[n - 1], kMargin)) {
      best = n;
    } else {
      break;
    }
  }
  // best == 4 proves that the fourth tier fits, so the subtraction cannot go below zero. For
  // 18,500,000,000 bytes, 5,631,564,544 remain, room for 2 more: a request of 8 gets 6.
  if (requested >= 5 && best == 4) {
    const std::uint64_t fourth = saturating_add(kTier[3], kMargin);
    const std::uint64_t extra = (*available - fourth) / kExtraThreadBytes;
    return static_cast<std::size_t>(std::min<std::uint64_t>(4 + extra, requested));
  }
  return best;
}

std::size_t thread_ceiling(const es::memory::probe& probe) {
  const auto processors = probe.processor_count();
  // An unknown processor count is taken as 2 and an unknown memory size as 0; either one leads to
  // a ceiling of 1.
  const unsigned cpus = processors.value_or(2);
  if (cpus < 2) return 1;
  const std::uint64_t half = probe.total_memory_bytes().value_or(0) / 2;
  // With 16 GiB, half is 8,589,934,592 bytes, enough for 2 workers; 8 processors would allow 4, so
  // the ceiling is 2.
  const std::size_t r = threads_for_available(half, 4);
  return std::clamp<std::size_t>(std::min<std::size_t>(r, cpus / 2), 1, 4);
}

// The system probe is held by reference elsewhere, so the shared pointer gets a deleter that does
// nothing.
InProcessEngine::InProcessEngine(es::BackendPolicy policy)
    : InProcessEngine(policy,
                      std::shared_ptr<const es::memory::probe>(&es::memory::system_probe(),
                                                               [](const es::memory::probe*) {}),
                      &ksstems_separate_streaming) {}

InProcessEngine::InProcessEngine(es::BackendPolicy policy,
                                 std::shared_ptr<const es::memory::probe> probe,
                                 flat_function separate_fn)
    : policy_(policy), probe_(std::move(probe)), separate_fn_(std::move(separate_fn)) {}

es::BackendResult InProcessEngine::preflight(es::ModelFormat) const {
  return es::backend::check_available_memory(probe_->available_bytes());
}

es::BackendResult InProcessEngine::separate(es::SeparationRequest& request,
                                            es::ProgressSink progress) const {
  file_closer wav;
  wav.f = std::fopen(request.input_path.c_str(), "rb");
  if (!wav.f) {
    return std::unexpected(
        fmt::format("Failed to open input WAV: {}", kestrin::os_error_text(errno)));
  }
  // Must come before the first read; the C library allows a buffer change only on an untouched
  // stream.
  std::setvbuf(wav.f, nullptr, _IOFBF, 8192);
  ffi::WavWindowReader reader;
  reader.file = wav.f;
  if (auto walked = walk_wav(wav.f, reader); !walked) return walked;

  // One reading serves both the gate and the worker count, so the two cannot disagree.
  const std::optional<std::uint64_t> free_bytes = probe_->available_bytes();
  if (auto ok = es::backend::check_available_memory(free_bytes); !ok) return ok;

  const std::size_t max_threads = std::max<std::size_t>(policy_.max_threads, 1);
  const std::size_t requested = std::clamp<std::size_t>(request.threads, 1, max_threads);
  const std::size_t used = threads_for_available(free_bytes, requested);
  // Compared with the clamped request: 9 threads under a maximum of 4 is no fallback if memory
  // suffices for 4. It is set before the path checks, so it stands even when those fail.
  if (used < requested) {
    request.memory_fallback = es::FewerThreads{requested, used};
  } else {
    request.memory_fallback.reset();
  }

  const auto model = ffi::path_to_cstring(request.model_path);
  if (!model) return std::unexpected(model.error());
  const auto out_dir = ffi::path_to_cstring(request.output_dir);
  if (!out_dir) return std::unexpected(out_dir.error());

  ffi::ErrorBuffer error{};
  ffi::CallbackContext ctx;
  ctx.progress = std::move(progress);
  // Stands in when the request has no cancel flag.
  static const std::atomic<bool> never{false};
  ctx.cancel_flag = request.cancel_flag ? request.cancel_flag.get() : &never;
  ctx.reader = [&reader](std::uint64_t s, std::uint64_t n, std::span<float> out) {
    return reader.read(s, n, out);
  };
  // The segment length comes from the request's policy, the thread maximum above from the engine's
  // own. 0.0 is passed when no length is given.
  const double seconds =
      request.policy && request.policy->segment_seconds ? *request.policy->segment_seconds : 0.0;
  const std::int32_t code =
      separate_fn_(model->c_str(), &ffi::read_trampoline, &ctx, reader.frames, out_dir->c_str(),
                   static_cast<std::int32_t>(used), seconds, &ffi::progress_trampoline, &ctx,
                   &ffi::cancel_trampoline, &ctx, error.data(), error.size());

  // The order matters: a panic makes the cancel callback answer 1, so the code may say cancelled
  // although the callback's failure is the cause. A stored read error likewise wins over the code,
  // even over success.
  if (ctx.panicked.load()) return std::unexpected("stem separation callback panicked");
  if (ctx.error) return std::unexpected(*ctx.error);
  if (code == KSSTEMS_CANCELLED) return std::unexpected("cancelled");
  if (code == KSSTEMS_OK) return {};
  const std::string text = ffi::error_message(error);
  // The text comes from a raw byte buffer, so invalid UTF-8 is replaced before it goes into the
  // result.
  if (!text.empty()) return std::unexpected(ffi::lossy_utf8(text));
  return std::unexpected(fmt::format("stem separation failed (code {})", code));
}

}  // namespace vantorel_stem_inprocess::inprocess
