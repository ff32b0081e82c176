/*
 * Turns a source track into a 16-bit stereo WAV at 44,100 Hz. `prepare_input` pulls decoded
 * blocks, cuts them to the selection and passes them to `WavWriter`, straight or through a
 * resampler by way of `write_resampled_frames`. The writer needs its calls in order: a placeholder
 * header, the frames, then `finish`, which puts the real size in the header. The frame counts link
 * the steps: source frames kept decide how many output frames are owed, and `frames_written` tells
 * how many are still missing. Errors come back as text, and cancelling is reported as the error
 * "cancelled".
 */
#include "lib/stem-engine/input.h"

#include <fcntl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "lib/stem-engine/progress.h"

namespace vantorel_stem_engine {

namespace fs = kestrin::fs;

namespace {

constexpr std::size_t kWriterBuffer = 8192;
constexpr std::uint64_t kMaxFrames = 1ull << 30;  // 4 GiB of data
constexpr char kTooLong[] =
    "Tracks longer than {} minutes cannot be separated. Trim the audio first.";
// Rounds of empty input the flush may take. A resampler that still owes frames after them has
// nothing more to give (soxr stops once drained), so the rest is silence: without this bound the
// loop would spin forever.
constexpr int kMaxFlushRounds = 64;

// Lowest byte first, as WAV wants, whatever the machine's own byte order: 44,100 (0xAC44) becomes
// 44 AC 00 00.
void put_u32(char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
void put_u16(char* p, std::uint16_t v) {
  p[0] = static_cast<char>(v & 0xff);
  p[1] = static_cast<char>(v >> 8);
}

// floor/ceil of seconds × rate as an unsigned frame index: negatives give 0, beyond the range
// (and NaN beyond) the maximum.
std::uint64_t to_frame(double v) {
  // NaN needs its own test, since it compares false with everything and would reach the cast,
  // which is undefined for it.
  if (std::isnan(v)) return 0;
  if (v <= 0) return 0;
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

}  // namespace

std::string unsupported_rate(std::uint32_t rate) {
  return fmt::format("Audio file declares an unsupported sample rate ({} Hz)", rate);
}

std::int16_t to_pcm16(float x) {
  // The scale is 32,767 on both sides and the fraction is cut off towards zero: 0.5 gives 16,383.5
  // and so 16,383, while -1 gives -32,767.
  const float c = std::clamp(x, -1.0f, 1.0f) * 32767.0f;
  return static_cast<std::int16_t>(std::trunc(std::clamp(c, -32768.0f, 32767.0f)));
}

std::expected<WavWriter, std::string> WavWriter::create(fs::Fs& fs,
                                                        const std::filesystem::path& path) {
  auto fd = fs.open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!fd)
    return std::unexpected(
        fmt::format("Failed to create '{}': {}", path.string(), fd.error().text()));
  WavWriter w(fs, *fd);
  w.buf_.reserve(kWriterBuffer);
  return w;
}

WavWriter::WavWriter(WavWriter&& o) noexcept
    : fs_(o.fs_), fd_(o.fd_), buf_(std::move(o.buf_)), frames_(o.frames_) {
  // The moved-from writer must give up the descriptor, or its destructor would close the file
  // under the new owner.
  o.fd_ = -1;
}

WavWriter::~WavWriter() {
  if (fd_ < 0) return;
  (void)flush();
  fs_->close(fd_);
}

std::expected<void, std::string> WavWriter::flush() {
  if (buf_.empty()) return {};
  auto ok = fs_->write_all(fd_, buf_.data(), buf_.size());
  // Emptied on failure too, so the destructor's flush does not send the same bytes a second time.
  buf_.clear();
  if (!ok) return std::unexpected(ok.error().text());
  return {};
}

namespace {
void header_bytes(char (&h)[44], std::uint32_t data_size) {
  std::memcpy(h, "RIFF", 4);
  // The RIFF size leaves out its own 8 leading bytes: 44 - 8 = 36 header bytes plus the data.
  put_u32(h + 4, data_size + 36);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put_u32(h + 16, 16);
  // Format 1 is plain PCM. With two channels of 16 bits a frame takes 4 bytes, so the byte rate is
  // 44,100 × 4 = 176,400.
  put_u16(h + 20, 1);
  put_u16(h + 22, 2);
  put_u32(h + 24, kInputRate);
  put_u32(h + 28, kInputRate * 4);
  put_u16(h + 32, 4);
  put_u16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put_u32(h + 40, data_size);
}
}  // namespace

std::expected<void, std::string> WavWriter::write_header(std::uint32_t data_size) {
  char h[44];
  header_bytes(h, data_size);
  // The header goes through the same buffer as the samples, so it must be written before any
  // frames to land at offset 0.
  buf_.insert(buf_.end(), h, h + sizeof h);
  if (buf_.size() >= kWriterBuffer) return flush();
  return {};
}

std::expected<void, std::string> WavWriter::write_frames(std::span<const float> left,
                                                         std::span<const float> right) {
  const std::size_t n = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < n; ++i) {
    char f[4];
    put_u16(f, static_cast<std::uint16_t>(to_pcm16(left[i])));
    put_u16(f + 2, static_cast<std::uint16_t>(to_pcm16(right[i])));
    buf_.insert(buf_.end(), f, f + 4);
    // The first flush comes after 2,037 frames: 44 header bytes + 2,037 × 4 = 8,192.
    if (buf_.size() >= kWriterBuffer) {
      if (auto ok = flush(); !ok) return ok;
    }
  }
  // Counts frames accepted, some of which may still be in the buffer. A failed flush returns
  // before this and leaves the count as it was.
  frames_ += n;
  return {};
}

std::expected<void, std::string> WavWriter::finish() {
  // 2^30 frames of 4 bytes make 2^32 bytes, one more than the 32-bit size field can hold.
  if (frames_ >= kMaxFrames) return std::unexpected("Audio too long for a WAV file (over 4 GB)");
  // Buffered bytes go out before the patch, since in a short file the placeholder header may still
  // be among them and would land after the real one.
  if (auto ok = flush(); !ok)
    return std::unexpected(fmt::format("Failed to seek in WAV file: {}", ok.error()));
  char h[44];
  header_bytes(h, static_cast<std::uint32_t>(frames_ * 4));
  if (auto ok = fs_->pwrite_all(fd_, h, sizeof h, 0); !ok) {
    return std::unexpected(fmt::format("Failed to patch WAV header: {}", ok.error().text()));
  }
  const int fd = fd_;
  // Cleared before the close so the destructor leaves the descriptor alone. On the error returns
  // above it stays set, and the destructor closes it.
  fd_ = -1;
  fs_->close(fd);
  return {};
}

std::expected<void, std::string> write_resampled_frames(WavWriter& writer, const StereoBlock& block,
                                                        std::uint64_t& skip,
                                                        std::optional<std::uint64_t> limit) {
  const std::size_t n = std::min(block.left.size(), block.right.size());
  // The delay may span blocks: with `skip` 100 and blocks of 60, the first is dropped whole (40
  // left), and the second loses 40 frames and writes 20.
  const std::size_t dropped = static_cast<std::size_t>(std::min<std::uint64_t>(skip, n));
  skip -= dropped;
  std::size_t count = n - dropped;
  if (limit) {
    // The limit is a total for the file, so the room is what earlier calls have left; the
    // comparison keeps the unsigned subtraction from wrapping.
    const std::uint64_t room =
        *limit > writer.frames_written() ? *limit - writer.frames_written() : 0;
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, room));
  }
  return writer.write_frames(std::span(block.left).subspan(dropped, count),
                             std::span(block.right).subspan(dropped, count));
}

std::expected<std::uint64_t, std::string> prepare_input(const std::filesystem::path& source,
                                                        const std::filesystem::path& output,
                                                        std::optional<TimeRange> range,
                                                        ProgressEmitter* progress,
                                                        const std::atomic<bool>& cancel,
                                                        const InputCodecs& codecs, fs::Fs& fs) {
  auto opened = codecs.open(source, cancel);
  if (!opened) return std::unexpected(opened.error());
  AudioSource& audio = **opened;
  const SourceTrack track = audio.track();
  const std::uint64_t rate = track.rate;
  // Past this check the rate is at least 4,000, which the division by `rate` further down relies
  // on.
  if (!supported_rate(track.rate)) return std::unexpected(unsupported_rate(track.rate));
  // Start rounds down and end rounds up, so frames partly inside the selection are kept: at 44,100
  // Hz, 1.00001 s to 2.00001 s becomes frames 44,100 up to, not including, 88,201.
  const std::uint64_t start = range ? to_frame(std::floor(range->start * double(rate))) : 0;
  const std::optional<std::uint64_t> end =
      range ? std::optional(to_frame(std::ceil(range->end * double(rate)))) : std::nullopt;
  const std::optional<std::uint64_t> progress_end = end ? end : track.declared_frames;

  std::optional<std::uint64_t> known_end;
  if (end && track.declared_frames) {
    known_end = std::min(*end, *track.declared_frames);
  } else {
    known_end = end ? end : track.declared_frames;
  }
  // An early refusal from the declared length, before any decoding. Lengths may be undeclared or
  // wrong, so the loop below also counts the frames it keeps and stops past 900 s.
  if (known_end && *known_end > start && *known_end - start > rate * 946) {
    return std::unexpected(fmt::format(kTooLong, 15));
  }

  // Creating truncates an existing output, so it waits until the source has opened and passed the
  // checks above. Later errors return with a partly written file in place.
  auto writer = WavWriter::create(fs, output);
  if (!writer) return std::unexpected(writer.error());
  if (auto ok = writer->write_header(0); !ok) {
    return std::unexpected(fmt::format("Failed to write WAV header: {}", ok.error()));
  }

  std::unique_ptr<Resampler> resampler;
  std::uint64_t skip = 0;
  if (rate != kInputRate) {
    auto made = codecs.resampler(track.rate);
    if (!made) return std::unexpected(fmt::format("Failed to create resampler: {}", made.error()));
    resampler = std::move(*made);
    // The resampler's first frames are its delay, not sound from the source; dropping them keeps
    // the output lined up with the start of the selection.
    skip = resampler->output_delay();
  }

  const auto write_error = [](const std::string& e) {
    return std::unexpected(fmt::format("Failed to write WAV data: {}", e));
  };
  const auto resample_error = [](const std::string& e) {
    return std::unexpected(fmt::format("Resampling failed: {}", e));
  };

  std::vector<float> in_left, in_right;  // resampler input not yet processed
  std::vector<float> left, right;        // this block's kept frames
  StereoBlock out;
  DecodedBlock block;
  std::uint64_t position = 0;  // p: source frames decoded so far
  std::uint64_t kept_total = 0;
  for (;;) {
    auto more = audio.next(block);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    const std::uint64_t p = position;
    const std::uint64_t n = block.frames;
    position += n;
    if (block.channels > 0 && n > 0) {
      // Intersects the block with the selection. With p = 0, n = 4,096, start = 1,000 and end =
      // 3,000, frames 1,000 to 2,999 are kept, 2,000 in all.
      const std::uint64_t from = std::max(start, p);
      const std::uint64_t to = end ? std::min(*end, p + n) : p + n;
      if (to > from) {
        const std::size_t count = static_cast<std::size_t>(to - from);
        kept_total += count;
        if (kept_total > rate * 900) return std::unexpected(fmt::format(kTooLong, 15));
        left.resize(count);
        right.resize(count);
        const unsigned c = block.channels;
        const float* s = block.samples.data() + (from - p) * c;
        for (std::size_t i = 0; i < count; ++i) {
          left[i] = s[i * c];
          // Mono goes to both sides; from sources with more than two channels the first two are
          // taken and the rest ignored.
          right[i] = s[i * c + (c >= 2 ? 1 : 0)];
        }
        if (!resampler) {
          if (auto ok = writer->write_frames(left, right); !ok) return write_error(ok.error());
        } else {
          in_left.insert(in_left.end(), left.begin(), left.end());
          in_right.insert(in_right.end(), right.begin(), right.end());
          std::size_t used = 0;
          // Only whole chunks are fed here and the remainder waits for the next block: of 10,000
          // frames held, 8,192 go in and 1,808 stay. No limit is passed, since the final length is
          // unknown until decoding ends.
          while (in_left.size() - used >= kResampleChunk) {
            auto ok = resampler->process(std::span(in_left).subspan(used, kResampleChunk),
                                         std::span(in_right).subspan(used, kResampleChunk), out);
            if (!ok) return resample_error(ok.error());
            if (auto w = write_resampled_frames(*writer, out, skip, std::nullopt); !w) {
              return write_error(w.error());
            }
            used += kResampleChunk;
          }
          in_left.erase(in_left.begin(), in_left.begin() + used);
          in_right.erase(in_right.begin(), in_right.begin() + used);
        }
      }
    }
    if (progress && progress_end && *progress_end > start) {
      const double done = p + n > start ? double(p + n - start) : 0.0;
      // Capped because a block may run past the selected end, or the source past its declared
      // length. The factor below maps 100% to 5, so halfway emits 2.5.
      const double pct = std::min(100.0, 100.0 * done / double(*progress_end - start));
      progress->emit("preparing", static_cast<float>(pct * 0.05));
    }
    if (cancel.load()) return std::unexpected("cancelled");
    // Decoding stops once the selection's end is reached; the rest of the source is not read.
    if (end && p + n >= *end) break;
  }

  if (resampler) {
    // The output length is fixed by the input's: rounded to the nearest frame.
    const unsigned __int128 wide =
        static_cast<unsigned __int128>(kept_total) * kInputRate + rate / 2;
    const std::uint64_t expected = static_cast<std::uint64_t>(wide / rate);
    if (writer->frames_written() > expected) {
      return std::unexpected("Resampling produced more frames than the selected source duration");
    }
    // The last partial chunk goes in before the flush. The emptiness test matters, because empty
    // input is itself the signal to flush.
    if (!in_left.empty()) {
      if (auto ok = resampler->process(in_left, in_right, out); !ok)
        return resample_error(ok.error());
      if (auto w = write_resampled_frames(*writer, out, skip, expected); !w)
        return write_error(w.error());
    }
    int rounds = 0;
    bool drained = false;
    while (writer->frames_written() < expected) {
      if (cancel.load()) return std::unexpected("cancelled");
      // Real output is asked for first; an empty block or the last allowed round switches to
      // silence for the remaining frames.
      if (!drained && rounds++ < kMaxFlushRounds) {
        if (auto ok = resampler->process({}, {}, out); !ok) return resample_error(ok.error());
        drained = out.left.empty();
      } else {
        // The remaining `skip` is added because `write_resampled_frames` drops that many from the
        // padding first: with 100 frames missing and `skip` 30, 130 zeros go in and 100 are
        // written. Pieces of 65,536 bound the memory used.
        const std::uint64_t owed = expected - writer->frames_written() + skip;
        const std::size_t pad = static_cast<std::size_t>(std::min<std::uint64_t>(owed, 65536));
        out.left.assign(pad, 0.0f);
        out.right.assign(pad, 0.0f);
      }
      if (auto w = write_resampled_frames(*writer, out, skip, expected); !w)
        return write_error(w.error());
    }
  }

  if (auto ok = writer->finish(); !ok) return std::unexpected(ok.error());
  const std::uint64_t frames = writer->frames_written();
  // Tested after `finish`, so a selection that holds no audio leaves a header-only WAV behind
  // along with the error.
  if (frames == 0) return std::unexpected("No audio could be decoded from the file");
  if (progress) progress->emit("preparing", 5);
  return frames;
}

}  // namespace vantorel_stem_engine
