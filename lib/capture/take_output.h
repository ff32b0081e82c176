#pragma once

// Where the gate sends a take's frames: into the WAV parts, and past the dropout detector.

#include <utility>

#include "lib/capture/dropout.h"
#include "lib/capture/gate.h"
#include "lib/capture/writer.h"

namespace kestrin::capture {

class TakeOutput final : public FrameSink {
 public:
  TakeOutput(TakeWriter writer, DropoutDetector detector)
      : writer_(std::move(writer)), detector_(std::move(detector)) {}

  CaptureResult<void> write(std::span<const std::int32_t> samples) override {
    if (samples.empty()) return {};
    if (auto r = writer_.write(samples); !r) return r;
    detector_.feed(samples);
    return {};
  }

  TakeWriter& writer() { return writer_; }
  const DropoutDetector& detector() const { return detector_; }

  // Closes the files and adds the dropouts found to the summary.
  CaptureResult<TakeSummary> finish(std::uint64_t dropped_frames, bool cancelled) && {
    auto summary = std::move(writer_).finish(dropped_frames, cancelled);
    if (summary) {
      summary->dropouts = detector_.dropouts();
      summary->dropout_frames = detector_.positions();
    }
    return summary;
  }

 private:
  TakeWriter writer_;
  DropoutDetector detector_;
};

}  // namespace kestrin::capture
