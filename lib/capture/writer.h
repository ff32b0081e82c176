#pragma once

// Writes a take as one WAV part or several. Each part is created with a complete header for no
// audio, grows with its header brought up to date once a second of audio (so a stop leaves a
// readable file, at most a second behind), and is closed exactly once with its pad byte, cue
// chunk, final header and a flush to disk. A new part begins before a file would pass its size
// limit.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/capture/error.h"
#include "lib/capture/live_takes.h"
#include "lib/capture/summary.h"
#include "platform/core/fs/fs.h"

namespace kestrin::capture {

// Part n of a take: the take's own path for 1, else "<stem>-partNN.<ext>" beside it.
fs::Path part_path(const fs::Path& take, std::uint32_t n);

class TakeWriter {
 public:
  // `base` is the take's absolute path (part 1), every folder on it already checked and free of
  // links. `part_capacity` is the most samples a part holds (whole frames); the header is
  // refreshed every `refresh_interval` samples. Files being written are marked in `live`.
  TakeWriter(std::shared_ptr<fs::Fs> fs, fs::Path base, std::uint16_t channels, std::uint32_t rate,
             std::uint64_t part_capacity, std::uint64_t refresh_interval,
             std::shared_ptr<LiveTakes> live = nullptr);
  // An open part is flushed and closed without its final header (repair mends it).
  ~TakeWriter();
  TakeWriter(TakeWriter&&) noexcept;
  TakeWriter(const TakeWriter&) = delete;
  TakeWriter& operator=(const TakeWriter&) = delete;
  TakeWriter& operator=(TakeWriter&&) = delete;

  // Creates part number + 1, exclusively. The caller closes the previous part first.
  CaptureResult<void> open_next_part();
  // Appends whole frames, starting a new part when the open one is full.
  CaptureResult<void> write(std::span<const std::int32_t> samples);
  // Queues a marker at a take frame position and places what it can.
  void add_marker(std::uint64_t position);
  // Places pending markers in the open part; when not finishing, a marker past the part's end
  // waits for a later part.
  void place_markers(bool finishing);
  CaptureResult<void> close_part();
  // Places every marker, closes the last part and sums the take up.
  CaptureResult<TakeSummary> finish(std::uint64_t dropped_frames, bool cancelled) &&;

  std::uint32_t part_number() const { return part_number_; }
  // Frames in the closed parts plus those of the open part.
  std::uint64_t frames_written() const;
  const std::vector<PartInfo>& parts() const { return parts_; }

 private:
  struct OpenPart;

  CaptureResult<void> append(OpenPart& part, const std::uint8_t* data, std::size_t size);
  CaptureResult<void> flush(OpenPart& part);
  CaptureResult<void> refresh_header(OpenPart& part);
  CaptureResult<void> finalize(OpenPart& part);

  std::shared_ptr<fs::Fs> fs_;
  std::shared_ptr<LiveTakes> live_;
  fs::Path base_;
  std::vector<PartInfo> parts_;
  std::vector<std::uint64_t> pending_markers_;
  std::vector<std::uint8_t> scratch_;
  std::unique_ptr<OpenPart> open_;
  std::uint64_t part_capacity_;
  std::uint64_t refresh_interval_;
  std::uint64_t since_refresh_ = 0;
  std::uint64_t closed_frames_ = 0;
  std::uint64_t dropped_markers_ = 0;
  std::uint32_t sample_rate_;
  std::uint32_t part_number_ = 0;
  std::uint16_t channels_;
};

}  // namespace kestrin::capture
