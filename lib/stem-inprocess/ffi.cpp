/*
 * Carries paths, audio, progress and cancellation across a C-style callback boundary. Callbacks
 * can only return a number, so the read trampoline keeps the reader's first error in the shared
 * context. An exception from the reader or the progress sink sets the panicked flag instead of
 * leaving through the caller; from then on reads fail, progress is dropped and cancel answers 1.
 * The owner of the context looks at both once the flat function has returned.
 */
#include "lib/stem-inprocess/ffi.h"

#include <cerrno>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "platform/core/os_error.h"

namespace vantorel_stem_inprocess::ffi {

std::expected<std::string, std::string> path_to_cstring(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  if (!valid_utf8(bytes)) {
    return std::unexpected(fmt::format("path is not valid UTF-8: {}", lossy_utf8(bytes)));
  }
  // A NUL would end the C string early and name a different path.
  if (bytes.find('\0') != std::string::npos) {
    return std::unexpected(fmt::format("path contains a NUL byte: {}", lossy_utf8(bytes)));
  }
  return bytes;
}

std::expected<void, std::string> WavWindowReader::read(std::uint64_t start, std::uint64_t count,
                                                       std::span<float> out) {
  if (count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::unexpected("window too large");
  }
  // Halving the size instead of doubling count avoids an overflow.
  if (out.size() / 2 < count) {
    return std::unexpected("internal error: window output buffer too small");
  }
  // The sum saturates because a wrapped one could pass the check below: the largest start plus a
  // count of 1 would become 0.
  const std::uint64_t end = start > std::numeric_limits<std::uint64_t>::max() - count
                                ? std::numeric_limits<std::uint64_t>::max()
                                : start + count;
  if (end > frames) return std::unexpected("internal error: window past end of input");
  // A frame takes 4 bytes, so with data at byte 44, frame 10 begins at byte 84.
  if (::fseeko(file, static_cast<off_t>(data_offset + 4 * start), SEEK_SET) != 0) {
    return std::unexpected(
        fmt::format("Failed to seek input WAV: {}", kestrin::os_error_text(errno)));
  }
  if (scratch.size() < 4 * count) scratch.resize(4 * count);
  if (std::fread(scratch.data(), 1, 4 * count, file) != 4 * count) {
    return std::unexpected("Truncated input WAV window");
  }
  constexpr float kScale = 1.f / 32768.f;
  for (std::uint64_t i = 0; i < count; ++i) {
    const unsigned char* p = &scratch[4 * i];
    // The cast restores the sign: bytes 00 80 give 32768, which becomes -32768 and then -1.0.
    const auto l = static_cast<std::int16_t>(p[0] | (p[1] << 8));
    const auto r = static_cast<std::int16_t>(p[2] | (p[3] << 8));
    out[2 * i] = static_cast<float>(l) * kScale;
    out[2 * i + 1] = static_cast<float>(r) * kScale;
  }
  return {};
}

std::int32_t read_trampoline(void* user, std::int64_t start, std::int64_t count, float* out) {
  auto* ctx = static_cast<CallbackContext*>(user);
  if (!ctx || !out || ctx->panicked.load() || ctx->error) return 0;
  if (!ctx->reader) {
    ctx->error = "internal error: streaming read callback missing";
    return 0;
  }
  try {
    // A negative count turns into a huge one, which WavWindowReader::read refuses as too large.
    const std::uint64_t n = static_cast<std::uint64_t>(count);
    // The caller passes no buffer length; the span takes it on trust that out holds two floats per
    // frame.
    const std::size_t len = n > std::numeric_limits<std::size_t>::max() / 2
                                ? std::numeric_limits<std::size_t>::max()
                                : static_cast<std::size_t>(2 * n);
    auto r = ctx->reader(static_cast<std::uint64_t>(start), n, std::span<float>(out, len));
    if (r) return 1;
    ctx->error = std::move(r.error());
    return 0;
  } catch (...) {
    ctx->panicked = true;
    return 0;
  }
}

void progress_trampoline(void* user, float fraction) {
  auto* ctx = static_cast<CallbackContext*>(user);
  if (!ctx || ctx->panicked.load()) return;
  try {
    if (ctx->progress) ctx->progress(fraction);
  } catch (...) {
    ctx->panicked = true;
  }
}

std::int32_t cancel_trampoline(void* user) {
  auto* ctx = static_cast<CallbackContext*>(user);
  if (!ctx) return 0;
  if (ctx->panicked.load()) return 1;
  return ctx->cancel_flag && ctx->cancel_flag->load(std::memory_order_relaxed) ? 1 : 0;
}

std::string error_message(const ErrorBuffer& buffer) {
  // The search is bounded by the buffer, since a text that fills it leaves no terminator.
  const void* nul = std::memchr(buffer.data(), 0, buffer.size());
  const std::size_t n = nul ? static_cast<const char*>(nul) - buffer.data() : buffer.size();
  return std::string(buffer.data(), n);
}

}  // namespace vantorel_stem_inprocess::ffi
