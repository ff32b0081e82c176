#pragma once

// Every failure of the capture engine. An error crosses the bridge as its display text and
// nothing else, and the interface recognises some kinds by patterns in that text, so the texts
// are the contract: change none of them.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/core/fs/fs.h"

namespace kestrin::capture {

// In their declared order.
enum class ErrorKind : std::uint8_t {
  InvalidConfig,
  AlreadyRecording,
  NoInput,
  NotRecording,
  RingUnavailable,
  CaptureSectionTimeout,
  WriterPanicked,
  PathRefused,
  NotRepairable,
  Device,
  PermissionDenied,
  Unsupported,
  Unavailable,
  Io,
};

enum class UnavailableReason : std::uint8_t {
  NoBackend,
  AndroidContextFailed,
  AndroidContextTimeout
};

// "no-backend", "android-context-failed", "android-context-timeout".
std::string_view reason_text(UnavailableReason reason);

class CaptureError {
 public:
  // The kinds without a payload.
  explicit CaptureError(ErrorKind kind) : kind_(kind) {}

  static CaptureError invalid_config(std::string detail) {
    return {ErrorKind::InvalidConfig, std::move(detail)};
  }
  static CaptureError path_refused(std::string reason) {
    return {ErrorKind::PathRefused, std::move(reason)};
  }
  static CaptureError not_repairable(std::string reason) {
    return {ErrorKind::NotRepairable, std::move(reason)};
  }
  static CaptureError device(std::string detail) { return {ErrorKind::Device, std::move(detail)}; }
  static CaptureError unavailable(UnavailableReason reason) {
    CaptureError e(ErrorKind::Unavailable);
    e.reason_ = reason;
    return e;
  }
  static CaptureError io(fs::IoError error) {
    CaptureError e(ErrorKind::Io);
    e.io_ = std::move(error);
    return e;
  }

  ErrorKind kind() const { return kind_; }
  // The detail text of the kinds that carry one; empty otherwise.
  const std::string& detail() const { return detail_; }
  UnavailableReason reason() const { return reason_; }
  const fs::IoError& io_error() const { return io_; }

  // The display text: the whole of what the interface receives.
  std::string text() const;

 private:
  CaptureError(ErrorKind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  ErrorKind kind_;
  std::string detail_;
  UnavailableReason reason_ = UnavailableReason::NoBackend;
  fs::IoError io_;
};

template <class T>
using CaptureResult = std::expected<T, CaptureError>;

inline std::unexpected<CaptureError> fail(CaptureError e) {
  return std::unexpected(std::move(e));
}
inline std::unexpected<CaptureError> fail_io(fs::IoError e) {
  return std::unexpected(CaptureError::io(std::move(e)));
}

}  // namespace kestrin::capture
