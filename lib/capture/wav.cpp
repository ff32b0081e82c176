/*
 * Builds the header and cue chunk of 24-bit PCM WAV files, reads such files back, and mends those
 * whose header no longer matches their length. inspect walks the chunks into a WavInfo, and repair
 * starts from that to choose between leaving the file alone, refusing it, rewriting the header
 * around an intact cue chunk, or cutting the file to whole frames. File access uses explicit
 * offsets, so the descriptor's own position does not matter, and the descriptor is left open for
 * the caller. No state is kept between calls.
 */
#include "lib/capture/wav.h"

#include <algorithm>
#include <cstring>

namespace kestrin::capture::wav {

namespace {

// Multi-byte fields are assembled byte by byte, low byte first, so the result does not depend on
// the host's byte order.
void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint16_t get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t get32(const std::uint8_t* p) {
  // The bytes are widened before shifting because a byte promotes to a signed int, and a top byte
  // of 0x80 or more shifted by 24 would not fit in it.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
bool is_id(const std::uint8_t* p, const char* id) {
  return std::memcmp(p, id, 4) == 0;
}

// Limits the reads spent on a file made of very many tiny chunks. At the limit inspect carries on
// with what it has found, while chunks_to_end answers false.
constexpr std::size_t kMaxChunkHeaders = 512;
// A longer cue chunk is still listed by inspect, but its points are not read, which bounds the
// allocation.
constexpr std::uint32_t kMaxCueRead = 1048576;
// The largest data size whose RIFF size (36 + data) still fits 32 bits.
constexpr std::uint64_t kMaxDataBytes = 4294967259ull;

CaptureError not_repairable(const char* reason) {
  return CaptureError::not_repairable(reason);
}

// The length of this writer's own cue chunk at the very end of `tail`, or 0.
std::size_t own_cue_length(const std::vector<std::uint8_t>& tail) {
  // Tries each marker count from the end of the file backwards. For 2 markers the chunk is 12 + 24
  // * 2 = 60 bytes, so "cue " must stand 60 bytes before the end, followed by the size 52 and the
  // count 2. Lengths grow with the count, so the first one longer than the tail ends the search.
  for (std::size_t m = 1; m <= kMaxCuePoints; ++m) {
    const std::size_t len = 12 + kCuePointBytes * m;
    if (tail.size() < len) break;
    const std::uint8_t* c = tail.data() + tail.size() - len;
    if (!is_id(c, "cue ") || get32(c + 4) != 4 + kCuePointBytes * m || get32(c + 8) != m) continue;
    bool points_fit = true;
    // Point ids must run 1, 2, 3 and so on as cue_chunk writes them, which makes it unlikely that
    // audio bytes pass for a cue chunk.
    for (std::size_t i = 0; i < m && points_fit; ++i) {
      const std::uint8_t* point = c + 12 + kCuePointBytes * i;
      points_fit = get32(point) == i + 1 && is_id(point + 8, "data");
    }
    if (points_fit) return len;
  }
  return 0;
}

bool is_cue_length(std::int64_t n) {
  // The length is signed because the caller's subtraction can go below zero, and the lower bound
  // is tested before the remainder for that reason. With 24-byte points, 36 and 60 pass, while 48
  // does not.
  return n >= static_cast<std::int64_t>(12 + kCuePointBytes) &&
         n <= static_cast<std::int64_t>(kMaxCueBytes) && (n - 12) % kCuePointBytes == 0;
}

// Whether the bytes from `at` to the end are whole chunks (printable identifiers, sizes that
// lead exactly to the end): metadata another writer put after its audio. A take cut short has
// audio there, which reads as no such chain.
CaptureResult<bool> chunks_to_end(fs::Fs& fs, int fd, std::uint64_t at, std::uint64_t size) {
  // No bytes after the audio means no foreign metadata, so an empty range is false, although a
  // chain that reaches the end exactly is true.
  if (at >= size) return false;
  for (std::size_t visited = 0; visited < kMaxChunkHeaders; ++visited) {
    if (at == size) return true;
    if (at + 8 > size) return false;
    auto h = read_exact_at(fs, fd, at, 8);
    if (!h) return fail_io(h.error());
    for (int i = 0; i < 4; ++i)
      if ((*h)[i] < 0x20 || (*h)[i] > 0x7E) return false;
    const std::uint64_t declared = get32(h->data() + 4);
    // An odd chunk is followed by a pad byte that its size does not count. A chunk at 100 with
    // size 5 leads to 114. If the file ends at 113, the next line accepts it.
    at += 8 + declared + (declared % 2);
    if (at == size + 1 && declared % 2) return true;  // the last pad byte left out
    if (at > size) return false;
  }
  return false;
}

CaptureResult<void> write_header_and_sync(fs::Fs& fs, int fd, const WavInfo& info,
                                          std::uint64_t data_bytes, std::size_t trailing) {
  // The size is narrowed to 32 bits here, so callers must pass less than 4294967296. The sync puts
  // the new header on disk before repair reports success.
  const auto h = header(info.channels, info.sample_rate, static_cast<std::uint32_t>(data_bytes),
                        static_cast<std::uint32_t>(trailing));
  if (auto r = fs.pwrite_all(fd, h.data(), h.size(), 0); !r) return fail_io(r.error());
  if (auto r = fs.sync(fd); !r) return fail_io(r.error());
  return {};
}

}  // namespace

std::array<std::uint8_t, kHeaderBytes> header(std::uint16_t channels, std::uint32_t rate,
                                              std::uint32_t data_bytes,
                                              std::uint32_t trailing_bytes) {
  std::array<std::uint8_t, kHeaderBytes> h{};
  const auto block_align = static_cast<std::uint16_t>(3u * channels);
  std::memcpy(h.data(), "RIFF", 4);
  // The RIFF size leaves out its own 8 leading bytes, hence 36 rather than 44, and it counts the
  // pad byte that the data size at offset 40 leaves out. 15 bytes of audio give 36 + 15 + 1 = 52
  // in a file of 60 bytes.
  put32(h.data() + 4, 36u + data_bytes + (data_bytes & 1u) + trailing_bytes);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  put32(h.data() + 16, 16);
  put16(h.data() + 20, 1);
  put16(h.data() + 22, channels);
  put32(h.data() + 24, rate);
  put32(h.data() + 28, rate * static_cast<std::uint32_t>(block_align));
  put16(h.data() + 32, block_align);
  put16(h.data() + 34, 24);
  std::memcpy(h.data() + 36, "data", 4);
  put32(h.data() + 40, data_bytes);
  return h;
}

std::vector<std::uint8_t> cue_chunk(const std::vector<std::uint32_t>& offsets) {
  const auto m = static_cast<std::uint32_t>(offsets.size());
  // The length is even for any marker count, so the chunk needs no pad byte. The zero fill
  // supplies the fields that are not set below. own_cue_length checks this same layout, so the two
  // must change together.
  std::vector<std::uint8_t> c(12 + kCuePointBytes * m, 0);
  std::memcpy(c.data(), "cue ", 4);
  put32(c.data() + 4, 4 + static_cast<std::uint32_t>(kCuePointBytes) * m);
  put32(c.data() + 8, m);
  for (std::uint32_t i = 0; i < m; ++i) {
    std::uint8_t* p = c.data() + 12 + kCuePointBytes * i;
    put32(p, i + 1);
    std::memcpy(p + 8, "data", 4);
    put32(p + 20, offsets[i]);  // position, chunk start and block start stay 0
  }
  return c;
}

fs::IoResult<std::vector<std::uint8_t>> read_exact_at(fs::Fs& fs, int fd, std::uint64_t offset,
                                                      std::size_t size) {
  std::vector<std::uint8_t> out(size);
  std::size_t got = 0;
  // A read may return fewer bytes than asked for, so it is repeated from where it stopped. Zero
  // bytes means the end of the file, and treating that as an error also keeps the loop from
  // spinning forever.
  while (got < size) {
    auto n = fs.pread(fd, out.data() + got, size - got, offset + got);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return std::unexpected(fs::IoError::from_message("the file ended early"));
    got += *n;
  }
  return out;
}

CaptureResult<WavInfo> inspect(fs::Fs& fs, int fd) {
  auto st = fs.fstat(fd);
  if (!st) return fail_io(st.error());
  WavInfo info;
  info.file_size = st->size;
  const std::uint64_t s = st->size;
  if (s < kHeaderBytes) return fail(not_repairable("too small to hold a WAV header"));
  auto head = read_exact_at(fs, fd, 0, 12);
  if (!head) return fail_io(head.error());
  if (!is_id(head->data(), "RIFF") || !is_id(head->data() + 8, "WAVE"))
    return fail(not_repairable("not a RIFF/WAVE file"));
  info.riff_size = get32(head->data() + 4);

  bool have_fmt = false;
  bool have_data = false;
  std::uint64_t at = 12;
  for (std::size_t visited = 0; visited < kMaxChunkHeaders && at + 8 <= s; ++visited) {
    auto h = read_exact_at(fs, fd, at, 8);
    if (!h) return fail_io(h.error());
    const std::string id(reinterpret_cast<const char*>(h->data()), 4);
    const std::uint32_t declared = get32(h->data() + 4);
    // What a chunk declares can run past the end of the file, so reads and steps use the part that
    // is really there.
    const std::uint64_t available = std::min<std::uint64_t>(declared, s - (at + 8));
    info.chunks.push_back(id);
    // A fmt chunk with fewer than 16 bytes present is passed over, and the file then fails as
    // having none. If a chunk id repeats, the last fmt or data chunk wins, while cue offsets add
    // up.
    if (id == "fmt " && available >= 16) {
      auto f = read_exact_at(fs, fd, at + 8, 16);
      if (!f) return fail_io(f.error());
      const std::uint8_t* p = f->data();
      info.format_tag = get16(p);
      info.channels = get16(p + 2);
      info.sample_rate = get32(p + 4);
      info.byte_rate = get32(p + 8);
      info.block_align = get16(p + 12);
      info.bits_per_sample = get16(p + 14);
      have_fmt = true;
    } else if (id == "data") {
      info.data_start = at + 8;
      // The declared size is kept unclamped, because repair needs to see where it disagrees with
      // the file's length.
      info.data_size = declared;
      have_data = true;
    } else if (id == "cue " && available >= 4 && available <= kMaxCueRead) {
      auto c = read_exact_at(fs, fd, at + 8, static_cast<std::size_t>(available));
      if (!c) return fail_io(c.error());
      // The stated count is capped by the points that fit: 60 bytes hold (60 - 4) / 24 = 2,
      // whatever the count says.
      const std::uint64_t points =
          std::min<std::uint64_t>(get32(c->data()), (available - 4) / kCuePointBytes);
      for (std::uint64_t i = 0; i < points; ++i)
        info.cue_offsets.push_back(get32(c->data() + 4 + kCuePointBytes * i + 20));
    }
    at += 8 + available + (available % 2);
  }
  if (!have_fmt) return fail(not_repairable("no fmt chunk"));
  if (!have_data) return fail(not_repairable("no data chunk"));
  // Fewer than 8 bits or no channels gives 0, which is caught before the division. For 24-bit
  // stereo the divisor is 6, so 1800 bytes are 300 frames, and a partial frame is not counted.
  const std::uint32_t divisor = static_cast<std::uint32_t>(info.bits_per_sample / 8) *
                                static_cast<std::uint32_t>(info.channels);
  info.frames = divisor == 0 ? 0 : info.data_size / divisor;
  return info;
}

CaptureResult<RepairReport> repair(fs::Fs& fs, int fd) {
  auto inspected = inspect(fs, fd);
  if (!inspected) return std::unexpected(inspected.error());
  const WavInfo& info = *inspected;
  const std::uint64_t s = info.file_size;
  // This writer's layout: the 44-byte header of a 24-bit PCM file, the audio right after it,
  // and a RIFF size that counts the audio and nothing after it, or its own cue chunk.
  const std::uint64_t pad = info.data_size % 2;
  // Signed, since a RIFF size smaller than the audio must come out negative and fail the test
  // below. A size of 60 with 24 bytes of data gives 0, and 120 gives 60, the length of a
  // two-marker cue chunk.
  const std::int64_t trailing = static_cast<std::int64_t>(info.riff_size) - 36 -
                                static_cast<std::int64_t>(info.data_size) -
                                static_cast<std::int64_t>(pad);
  // Just the first two chunks are compared. When the data size is behind the real audio, inspect
  // goes on reading chunk headers out of sample bytes, so later entries may be meaningless.
  const bool own = info.format_tag == 1 && info.bits_per_sample == 24 && info.channels != 0 &&
                   info.block_align == 3u * info.channels &&
                   info.byte_rate == info.sample_rate * 3u * info.channels &&
                   info.chunks.size() >= 2 && info.chunks[0] == "fmt " &&
                   info.chunks[1] == "data" && info.data_start == kHeaderBytes &&
                   (trailing == 0 || is_cue_length(trailing));
  auto refuse = [] {
    return fail(not_repairable("only this recorder's own 24-bit layout can be repaired"));
  };

  // Other layouts are not modified. They are reported as needing no repair when the data fits in
  // the file and the RIFF size matches its length, and refused otherwise.
  if (!own) {
    if (info.data_start + info.data_size > s || std::uint64_t{info.riff_size} + 8 != s)
      return refuse();
    return RepairReport{false, info.frames, 0};
  }
  // A RIFF size that accounts for the whole file means the closing header was written, so nothing
  // is changed.
  if (std::uint64_t{info.riff_size} + 8 == s) return RepairReport{false, info.frames, 0};

  const std::uint64_t b = 3ull * info.channels;
  const std::size_t tail_len =
      static_cast<std::size_t>(std::min<std::uint64_t>(s - kHeaderBytes, kMaxCueBytes));
  auto tail = read_exact_at(fs, fd, s - tail_len, tail_len);
  if (!tail) return fail_io(tail.error());
  const std::size_t c = own_cue_length(*tail);

  // Chunks after the declared audio that are not just this writer's cue chunk belong to another
  // program's file: repairing would turn them into audio.
  const std::uint64_t audio_end = kHeaderBytes + info.data_size + pad;
  // If the declared audio leads straight to this writer's cue chunk or to the end, there is
  // nothing foreign to look for.
  if (audio_end + c != s) {
    auto foreign = chunks_to_end(fs, fd, audio_end, s);
    if (!foreign) return std::unexpected(foreign.error());
    if (*foreign) return refuse();
  }

  if (c > 0) {
    // The closing header was lost after the cue chunk was written: the markers stay when the
    // audio before them is whole frames plus exactly the pad byte their size calls for.
    const std::uint64_t d = s - kHeaderBytes - c;
    const std::uint64_t w = d / b;
    // The remainder must equal the pad. Five mono frames are 15 bytes plus a pad, so d is 16, w is
    // 5, and both sides are 1. Stereo frames have an even size, so there the remainder must be 0.
    // Here the file keeps its length and just the header changes.
    if (d % b == (b * w) % 2 && b * w < 4294967296ull) {
      if (auto r = write_header_and_sync(fs, fd, info, b * w, c); !r)
        return std::unexpected(r.error());
      return RepairReport{true, w, 0};
    }
  }

  // Keep the whole frames; a partial frame and everything after the audio go.
  const std::uint64_t limit = std::min<std::uint64_t>(s - kHeaderBytes, kMaxDataBytes);
  // Rounds down to whole frames. With 6-byte frames, 32 bytes after the header give x = 30, so the
  // file is cut to 74 bytes, 5 frames are kept and 2 bytes are reported lost.
  const std::uint64_t x = limit / b * b;
  // The cut comes before the header is rewritten, so the sync that follows covers both the new
  // length and the new header.
  if (auto r = fs.truncate(fd, kHeaderBytes + x); !r) return fail_io(r.error());
  if (auto r = write_header_and_sync(fs, fd, info, x, 0); !r) return std::unexpected(r.error());
  return RepairReport{true, x / b, s - (kHeaderBytes + x)};
}

}  // namespace kestrin::capture::wav
