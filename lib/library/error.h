#pragma once

// The one error type of the library core: a kind with a fixed kebab-case code and a message
// template. At the command boundary an error leaves as {"code", "message"} (`serialize`).

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "lib/library/enums.h"
#include "platform/core/fs/fs.h"
#include "platform/core/json.h"

namespace kestrin::library {

// In declared order (the order of the code table).
enum class ErrorKind : std::uint8_t {
  kNotFound,
  kUnknownKind,
  kInvalidName,
  kInvalidPath,
  kNameTaken,
  kSlotOccupied,
  kRelocationRefused,
  kInvalidTransition,
  kRecoveryNotVerified,
  kRecoveryInvalid,
  kHashMismatch,
  kCorrupt,
  kLocked,
  kLibraryLocked,
  kDialogMissing,
  kBusy,
  kShareFailed,
  kOutOfScope,
  kRestoreRefused,
  kHeld,
  kInvalid,
  kTooLarge,
  kIo,
  kJson,
  kFault,
};
inline constexpr int kErrorKindCount = 25;

class Error {
 public:
  // Kinds whose payload is a detail text (every kind but the five below).
  Error(ErrorKind kind, std::string detail);

  static Error invalid_transition(OpState from, OpState to);
  static Error recovery_not_verified();
  static Error locked();
  static Error restore_refused(RefusalReason reason);
  // An I/O failure; an injected fault (IoError::is_fault) becomes kind `fault`.
  static Error io(fs::IoError error);
  static Error json(std::string text);  // the JSON reader's or writer's own text
  static Error fault(std::string point);

  // Shorthands for the common kinds.
  static Error not_found(std::string d) { return {ErrorKind::kNotFound, std::move(d)}; }
  static Error invalid(std::string d) { return {ErrorKind::kInvalid, std::move(d)}; }
  static Error invalid_path(std::string d) { return {ErrorKind::kInvalidPath, std::move(d)}; }
  static Error corrupt(std::string d) { return {ErrorKind::kCorrupt, std::move(d)}; }
  static Error held(std::string d) { return {ErrorKind::kHeld, std::move(d)}; }
  static Error hash_mismatch(std::string d) { return {ErrorKind::kHashMismatch, std::move(d)}; }

  ErrorKind kind() const { return kind_; }
  std::string_view code() const;
  // The kind's template with the payload in place ("not found: asset 1234").
  std::string message() const;
  // {"code": ..., "message": ...}, exactly these two members in this order.
  Json serialize() const;

  const std::string& detail() const { return detail_; }
  // The platform error of an `io` error (errno 0 otherwise).
  const fs::IoError& io_error() const { return io_; }
  bool is_io_not_found() const { return kind_ == ErrorKind::kIo && io_.not_found(); }

 private:
  Error() = default;
  ErrorKind kind_ = ErrorKind::kInvalid;
  std::string detail_;
  fs::IoError io_;
  OpState from_ = OpState::kPlanned;
  OpState to_ = OpState::kPlanned;
  RefusalReason reason_ = RefusalReason::kSlotOccupied;
};

std::string_view code_of(ErrorKind kind);

template <class T>
using Result = std::expected<T, Error>;

// Detail forms that name one thing.
inline std::string asset_detail(std::string_view id) {
  return "asset " + std::string(id);
}
inline std::string entry_detail(std::string_view id) {
  return "recycle entry " + std::string(id);
}
inline std::string op_detail(std::string_view id) {
  return "op " + std::string(id);
}
inline std::string device_detail(std::string_view id) {
  return "device " + std::string(id);
}
inline std::string object_detail(std::string_view hash) {
  return "object " + std::string(hash);
}
inline std::string upload_detail(std::string_view id) {
  return "staged upload " + std::string(id);
}
inline std::string source_detail(std::string_view path) {
  return "source " + std::string(path);
}

}  // namespace kestrin::library
