/*
 * Turns a capture failure into its display text: a fixed sentence for some kinds, a prefix
 * followed by the stored detail or reason for others, and the wrapped error's own text for Io.
 */
#include "lib/capture/error.h"

namespace kestrin::capture {

std::string_view reason_text(UnavailableReason reason) {
  switch (reason) {
    case UnavailableReason::NoBackend:
      return "no-backend";
    case UnavailableReason::AndroidContextFailed:
      return "android-context-failed";
    case UnavailableReason::AndroidContextTimeout:
      return "android-context-timeout";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new reason lacks a case.
  return "no-backend";
}

namespace {

// Built by appending: GCC 12 warns falsely about `literal + string`.
std::string joined(std::string_view a, std::string_view b, std::string_view c = {}) {
  std::string out;
  out.reserve(a.size() + b.size() + c.size());
  out.append(a).append(b).append(c);
  return out;
}

}  // namespace

std::string CaptureError::text() const {
  switch (kind_) {
    case ErrorKind::InvalidConfig:
      // An error built from the kind alone has an empty detail, so its text ends right after the
      // colon and space.
      return joined("invalid capture configuration: ", detail_);
    case ErrorKind::AlreadyRecording:
      return "a take is already recording";
    case ErrorKind::NoInput:
      return "no input is open";
    case ErrorKind::NotRecording:
      return "no take is recording";
    case ErrorKind::RingUnavailable:
      return "the capture ring is unavailable after a stalled writer; reopen the input";
    case ErrorKind::CaptureSectionTimeout:
      return "the audio thread did not leave the capture section in time";
    case ErrorKind::WriterPanicked:
      return "the writer thread panicked";
    case ErrorKind::PathRefused:
      return joined("take path refused: ", detail_);
    case ErrorKind::NotRepairable:
      return joined("not a WAV file this recorder can repair: ", detail_);
    case ErrorKind::Device:
      return joined("audio device error: ", detail_);
    case ErrorKind::PermissionDenied:
      return "microphone access is denied";
    case ErrorKind::Unsupported:
      return "input capture isn't supported on this platform";
    case ErrorKind::Unavailable:
      // NoBackend gives "input capture isn't supported on this platform (no-backend)"; it begins
      // with the whole Unsupported sentence, so a pattern for that sentence matches both kinds.
      return joined("input capture isn't supported on this platform (", reason_text(reason_), ")");
    case ErrorKind::Io:
      return io_.text();
  }
  return {};
}

}  // namespace kestrin::capture
