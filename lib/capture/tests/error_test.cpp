/*
 * Pins the wording of capture errors, built from a kind alone, from a kind with a detail, or from
 * a system error number. The comparisons are exact, so changing a prefix, a bracket or a
 * punctuation mark in the error code fails here.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "lib/capture/error.h"

namespace kestrin::capture {
namespace {

// Kinds that take a detail put it after a fixed prefix and a colon. An unavailable reason instead
// follows the plain unsupported text in brackets, and an I/O error shows the system's message and
// number with no prefix.
TEST(CaptureError, EveryKindShowsItsExactText) {
  struct Case {
    CaptureError error;
    std::string text;
  };
  const std::vector<Case> cases = {
      {CaptureError::invalid_config("ring of 0.1 seconds is outside 0.25 to 60"),
       "invalid capture configuration: ring of 0.1 seconds is outside 0.25 to 60"},
      {CaptureError(ErrorKind::AlreadyRecording), "a take is already recording"},
      {CaptureError(ErrorKind::NoInput), "no input is open"},
      {CaptureError(ErrorKind::NotRecording), "no take is recording"},
      {CaptureError(ErrorKind::RingUnavailable),
       "the capture ring is unavailable after a stalled writer; reopen the input"},
      {CaptureError(ErrorKind::CaptureSectionTimeout),
       "the audio thread did not leave the capture section in time"},
      {CaptureError(ErrorKind::WriterPanicked), "the writer thread panicked"},
      {CaptureError::path_refused("it is empty"), "take path refused: it is empty"},
      {CaptureError::not_repairable("no data chunk"),
       "not a WAV file this recorder can repair: no data chunk"},
      {CaptureError::device("capture task failed: cancelled"),
       "audio device error: capture task failed: cancelled"},
      {CaptureError(ErrorKind::PermissionDenied), "microphone access is denied"},
      {CaptureError(ErrorKind::Unsupported), "input capture isn't supported on this platform"},
      {CaptureError::unavailable(UnavailableReason::AndroidContextTimeout),
       "input capture isn't supported on this platform (android-context-timeout)"},
      {CaptureError::io(fs::IoError::from_errno(ENOENT)), "No such file or directory (os error 2)"},
  };
  // The loop uses EXPECT, so one wrong text doesn't hide the others.
  for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.text);
}

// These are the same strings that appear in brackets in the unavailable error above, so renaming
// one changes both.
TEST(CaptureError, UnavailableReasonsHaveTheirKebabTexts) {
  EXPECT_EQ(reason_text(UnavailableReason::NoBackend), "no-backend");
  EXPECT_EQ(reason_text(UnavailableReason::AndroidContextFailed), "android-context-failed");
  EXPECT_EQ(reason_text(UnavailableReason::AndroidContextTimeout), "android-context-timeout");
}

}  // namespace
}  // namespace kestrin::capture
