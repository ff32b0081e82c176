#pragma once
// The boundary towards the flat separation function: path conversion, the callback context and
// the three trampolines, and the error buffer's text.

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/stem-engine/backend.h"
#include "platform/core/utf8.h"

namespace vantorel_stem_inprocess::ffi {

// The prepared WAV behind the read callback: one handle and one scratch buffer for the run.
struct WavWindowReader {
  std::vector<unsigned char> scratch;
  std::FILE* file = nullptr;
  std::uint64_t data_offset = 0;
  std::uint64_t frames = 0;

  // Frames start .. start + count - 1 as interleaved floats (left first) in out.
  std::expected<void, std::string> read(std::uint64_t start, std::uint64_t count,
                                        std::span<float> out);
};

// The one user pointer of all three callbacks.
struct CallbackContext {
  std::optional<std::string> error;  // the first read failure
  vantorel_stem_engine::ProgressSink progress;
  const std::atomic<bool>* cancel_flag = nullptr;
  std::function<std::expected<void, std::string>(std::uint64_t, std::uint64_t, std::span<float>)>
      reader;
  std::atomic<bool> panicked{false};
};

using ErrorBuffer = std::array<char, 512>;

// NUL-terminated bytes of a path, refused when not valid UTF-8 or holding a NUL byte.
std::expected<std::string, std::string> path_to_cstring(const std::filesystem::path& path);

std::int32_t read_trampoline(void* user, std::int64_t start, std::int64_t count, float* out);
void progress_trampoline(void* user, float fraction);
std::int32_t cancel_trampoline(void* user);

// The buffer's bytes up to the first NUL (all 512 when there is none).
std::string error_message(const ErrorBuffer& buffer);

using kestrin::lossy_utf8;
using kestrin::valid_utf8;

}  // namespace vantorel_stem_inprocess::ffi
