/*
 * Packs 32-bit samples into 24-bit little-endian bytes and sends them through a memory buffer into
 * the open part. write fills the part and, when it is full, closes it and opens the next.
 * closed_frames_ is the take position where the open part begins; marker offsets and frame counts
 * build on it, so it grows only once finalize has succeeded.
 */
#include "lib/capture/writer.h"

#include <fcntl.h>

#include <algorithm>

#include "lib/capture/wav.h"
#include "platform/core/fs/durable.h"

namespace kestrin::capture {

namespace {

constexpr std::size_t kScratchBytes = 64 * 1024;
constexpr std::size_t kFileBuffer = 256 * 1024;
// One more than a 32-bit size can hold; tested before the casts, which would wrap.
constexpr std::uint64_t kPartDataLimit = 4294967296ull;

CaptureError part_too_big() {
  return CaptureError::invalid_config("part passed 4 GiB");
}

}  // namespace

// samples counts every channel and includes audio still in buffer.
struct TakeWriter::OpenPart {
  fs::File file;
  std::vector<std::uint8_t> buffer;  // the write buffer in front of the file
  fs::Path path;
  std::vector<std::uint32_t> markers;  // in the order placed
  std::uint64_t samples = 0;
  LiveTakes::Mark live;
};

// Part 2 of "song.wav" is "song-part02.wav", part 100 is "song-part100.wav"; a take without an
// extension gets "wav" on its later parts.
fs::Path part_path(const fs::Path& take, std::uint32_t n) {
  if (n <= 1) return take;
  std::string number = std::to_string(n);
  if (number.size() < 2) number.insert(0, "0");
  std::string ext = take.extension().string();
  ext = ext.empty() ? "wav" : ext.substr(1);
  return take.parent_path() / (take.stem().string() + "-part" + number + "." + ext);
}

// Zero channels count as one, since channels_ is used as a divisor. In stereo, a capacity of 7
// samples becomes 6, and 1 becomes 2.
TakeWriter::TakeWriter(std::shared_ptr<fs::Fs> fs, fs::Path base, std::uint16_t channels,
                       std::uint32_t rate, std::uint64_t part_capacity,
                       std::uint64_t refresh_interval, std::shared_ptr<LiveTakes> live)
    : fs_(std::move(fs)),
      live_(std::move(live)),
      base_(std::move(base)),
      refresh_interval_(refresh_interval),
      sample_rate_(rate),
      channels_(std::max<std::uint16_t>(channels, 1)) {
  // Whole frames, and at least one: a part that can hold nothing would roll over forever.
  part_capacity_ = std::max<std::uint64_t>(part_capacity / channels_, 1) * channels_;
  scratch_.reserve(kScratchBytes);
}

// Defaulted here because unique_ptr needs the full OpenPart, which the header only declares.
TakeWriter::TakeWriter(TakeWriter&&) noexcept = default;

TakeWriter::~TakeWriter() {
  if (open_) (void)flush(*open_);
}

std::uint64_t TakeWriter::frames_written() const {
  return closed_frames_ + (open_ ? open_->samples / channels_ : 0);
}

// part_number_ and open_ change only after every step worked, so a failed attempt can be repeated
// under the same number.
CaptureResult<void> TakeWriter::open_next_part() {
  const std::uint32_t n = part_number_ + 1;
  auto part = std::make_unique<OpenPart>();
  part->path = part_path(base_, n);
  // Marked before the file exists: repair must never see it unmarked while audio goes in.
  part->live = LiveTakes::mark(live_, part->path);
  auto fd = fs_->open_no_links(part->path, O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (!fd) return fail_io(fd.error());
  part->file = fs::File(*fs_, *fd);
  if (auto st = fs_->fstat(*fd)) part->live.identify(st->dev, st->ino);
  part->buffer.reserve(kFileBuffer);
  const auto h = wav::header(channels_, sample_rate_, 0, 0);
  part->buffer.assign(h.begin(), h.end());
  auto ready = flush(*part);
  // The folder entry is flushed too, so a stop later on leaves a file that repair can find.
  if (ready) {
    if (auto synced = fs::sync_dir(*fs_, part->path.parent_path()); !synced)
      ready = fail_io(synced.error());
  }
  if (!ready) {
    // Removes the new file, since O_EXCL would make another attempt fail on it.
    part->file.reset();
    (void)fs_->unlink(part->path);
    return ready;
  }
  open_ = std::move(part);
  since_refresh_ = 0;
  part_number_ = n;
  return {};
}

// The buffer is emptied even when the write fails, so a later flush cannot write the same bytes
// twice.
CaptureResult<void> TakeWriter::flush(OpenPart& part) {
  if (part.buffer.empty()) return {};
  auto r = fs_->write_all(part.file.fd(), part.buffer.data(), part.buffer.size());
  part.buffer.clear();
  if (!r) return fail_io(r.error());
  return {};
}

// Flushing first keeps the buffer within kFileBuffer and the bytes in order: by the time a large
// block goes straight to the file, anything buffered before it is written.
CaptureResult<void> TakeWriter::append(OpenPart& part, const std::uint8_t* data, std::size_t size) {
  if (part.buffer.size() + size > kFileBuffer) {
    if (auto r = flush(part); !r) return r;
  }
  if (size >= kFileBuffer) {
    if (auto r = fs_->write_all(part.file.fd(), data, size); !r) return fail_io(r.error());
    return {};
  }
  part.buffer.insert(part.buffer.end(), data, data + size);
  return {};
}

CaptureResult<void> TakeWriter::refresh_header(OpenPart& part) {
  const std::uint64_t data = 3 * part.samples;
  if (data >= kPartDataLimit) return fail(part_too_big());
  const auto h = wav::header(channels_, sample_rate_, static_cast<std::uint32_t>(data), 0);
  // Flushed first, so the sizes never count audio that is still in memory.
  if (auto r = flush(part); !r) return r;
  // Only the two size fields change; the file position stays at the end of the audio.
  if (auto r = fs_->pwrite_all(part.file.fd(), h.data() + 4, 4, 4); !r) return fail_io(r.error());
  if (auto r = fs_->pwrite_all(part.file.fd(), h.data() + 40, 4, 40); !r) return fail_io(r.error());
  return {};
}

// A full part is replaced only when more samples arrive, so a take that ends exactly at the limit
// gets no empty part after it. With a capacity of 6, 10 samples go out as 6, then 4 in a new part.
CaptureResult<void> TakeWriter::write(std::span<const std::int32_t> samples) {
  while (!samples.empty()) {
    if (!open_) return fail(CaptureError(ErrorKind::NotRecording));
    if (open_->samples >= part_capacity_) {
      if (auto r = close_part(); !r) return r;
      if (auto r = open_next_part(); !r) return r;
      place_markers(false);
      continue;
    }
    OpenPart& part = *open_;
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>(samples.size(), part_capacity_ - part.samples));
    scratch_.clear();
    for (std::int32_t s : samples.first(n)) {
      const auto u = static_cast<std::uint32_t>(s);
      // Low byte first, and the top byte is dropped: -2 is 0xFFFFFFFE and goes out as FE FF FF.
      scratch_.push_back(static_cast<std::uint8_t>(u));
      scratch_.push_back(static_cast<std::uint8_t>(u >> 8));
      scratch_.push_back(static_cast<std::uint8_t>(u >> 16));
    }
    if (auto r = append(part, scratch_.data(), scratch_.size()); !r) return r;
    part.samples += n;
    since_refresh_ += n;
    if (refresh_interval_ != 0 && since_refresh_ >= refresh_interval_) {
      if (auto r = refresh_header(part); !r) return r;
      since_refresh_ = 0;
    }
    samples = samples.subspan(n);
  }
  return {};
}

void TakeWriter::add_marker(std::uint64_t position) {
  pending_markers_.push_back(position);
  place_markers(false);
}

void TakeWriter::place_markers(bool finishing) {
  if (!open_) return;
  // The first take frame beyond this part. With 100 closed frames and room for 100, the limit is
  // 200: marker 150 gets offset 50, 200 waits, and 90 lies before the part and gets 0.
  const std::uint64_t limit = closed_frames_ + part_capacity_ / channels_;
  std::vector<std::uint64_t> waiting;
  for (std::uint64_t m : pending_markers_) {
    if (!finishing && m >= limit) {
      waiting.push_back(m);
      continue;
    }
    const std::uint64_t offset = m < closed_frames_ ? 0 : m - closed_frames_;
    if (open_->markers.size() >= wav::kMaxCuePoints) {
      ++dropped_markers_;
      continue;
    }
    open_->markers.push_back(
        static_cast<std::uint32_t>(std::min<std::uint64_t>(offset, 0xFFFFFFFFu)));
  }
  pending_markers_ = std::move(waiting);
}

CaptureResult<void> TakeWriter::close_part() {
  if (!open_) return {};
  // Taken out of open_ first, so a part whose close failed is not closed again.
  std::unique_ptr<OpenPart> part = std::move(open_);
  auto closed = finalize(*part);
  // A failed close leaves the file with whatever reached it, buffered audio included.
  if (!closed) (void)flush(*part);
  return closed;
}

// The order matters: pad and cue bytes follow the audio, the flush hands them to the file, and
// then the header declares them. The part counts as closed only after the sync.
CaptureResult<void> TakeWriter::finalize(OpenPart& part) {
  const std::uint64_t data = 3 * part.samples;
  if (data >= kPartDataLimit) return fail(part_too_big());
  const std::uint64_t frames = part.samples / channels_;

  std::vector<std::uint32_t> markers = part.markers;
  // An offset equal to frames, one past the last, is allowed. Clamping can make offsets equal, so
  // duplicates are removed after the sort.
  for (auto& m : markers) m = static_cast<std::uint32_t>(std::min<std::uint64_t>(m, frames));
  std::sort(markers.begin(), markers.end());
  markers.erase(std::unique(markers.begin(), markers.end()), markers.end());

  const std::uint8_t pad = 0;
  // Chunks start at even offsets. One mono sample is 3 bytes and needs the pad; a stereo frame is
  // 6 bytes and does not.
  if (data % 2 == 1) {
    if (auto r = append(part, &pad, 1); !r) return r;
  }
  std::vector<std::uint8_t> cue;
  if (!markers.empty()) {
    cue = wav::cue_chunk(markers);
    if (auto r = append(part, cue.data(), cue.size()); !r) return r;
  }
  if (auto r = flush(part); !r) return r;
  const auto h = wav::header(channels_, sample_rate_, static_cast<std::uint32_t>(data),
                             static_cast<std::uint32_t>(cue.size()));
  if (auto r = fs_->pwrite_all(part.file.fd(), h.data(), h.size(), 0); !r)
    return fail_io(r.error());
  if (auto r = fs_->sync(part.file.fd()); !r) return fail_io(r.error());

  parts_.push_back(PartInfo{part.path.string(), std::move(markers), frames,
                            wav::kHeaderBytes + data + (data % 2) + cue.size()});
  closed_frames_ += frames;
  return {};
}

CaptureResult<TakeSummary> TakeWriter::finish(std::uint64_t dropped_frames, bool cancelled) && {
  // Must come before close_part, which empties open_; without an open part no marker is placed.
  place_markers(true);
  if (auto r = close_part(); !r) return std::unexpected(r.error());
  TakeSummary s;
  s.parts = std::move(parts_);
  for (const auto& p : s.parts) s.frames += p.frames;
  s.channels = channels_;
  s.sample_rate = sample_rate_;
  s.dropped_frames = dropped_frames;
  s.dropped_markers = dropped_markers_;
  s.cancelled = cancelled;
  return s;
}

}  // namespace kestrin::capture
