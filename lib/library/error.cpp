/*
 * Builds error values and turns them into a code, a message and a JSON object. One table, indexed
 * by the numeric value of the kind, supplies both the code and the opening text of the message.
 * The named factories store just the payload their kind needs, and the message builder picks the
 * payload to append by looking at the kind again, so a factory and its switch case have to agree.
 */
#include "lib/library/error.h"

#include <array>

namespace kestrin::library {

namespace {

struct KindText {
  std::string_view code;
  std::string_view prefix;  // the template's fixed text before the detail
};

// Row order must equal the declared order of ErrorKind, since lookups cast the kind straight to an
// index: kNotFound is 0 and gives "not-found", kFault is 24 and gives the last row. A kind
// inserted in the enum needs its row at the same position and a new kErrorKindCount.
constexpr std::array<KindText, kErrorKindCount> kKinds{{
    {"not-found", "not found: "},
    {"unknown-kind", "unknown kind: "},
    {"invalid-name", "invalid name: "},
    {"invalid-path", "invalid path: "},
    {"name-taken", "name taken: "},
    {"slot-occupied", "slot occupied: "},
    {"relocation-refused", "this kind cannot be renamed that way: "},
    {"invalid-transition", "cannot move an operation from "},
    {"recovery-not-verified", "destructive operation has no verified recovery copy"},
    {"recovery-invalid", "recovery copy is not usable: "},
    {"hash-mismatch", "content does not match its hash: "},
    {"corrupt", "record is damaged: "},
    {"locked", "the library is open in another process"},
    {"library-locked", "the library isn't available: "},
    {"dialog-missing", "no folder picker: "},
    {"busy", "a share sheet is already open: "},
    {"share-failed", "the share failed: "},
    {"out-of-scope", "path is outside the allowed folders: "},
    {"restore-refused", "restore refused: "},
    {"held", "entry is held by an unsettled operation: "},
    {"invalid", "invalid request: "},
    {"too-large", "too large: "},
    {"io", "io: "},
    {"json", "json: "},
    {"fault", "injected fault at "},
}};

}  // namespace

std::string_view code_of(ErrorKind kind) {
  return kKinds[static_cast<std::size_t>(kind)].code;
}

Error::Error(ErrorKind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

Error Error::invalid_transition(OpState from, OpState to) {
  Error e;
  e.kind_ = ErrorKind::kInvalidTransition;
  e.from_ = from;
  e.to_ = to;
  return e;
}

Error Error::recovery_not_verified() {
  Error e;
  e.kind_ = ErrorKind::kRecoveryNotVerified;
  return e;
}

Error Error::locked() {
  Error e;
  e.kind_ = ErrorKind::kLocked;
  return e;
}

Error Error::restore_refused(RefusalReason reason) {
  Error e;
  e.kind_ = ErrorKind::kRestoreRefused;
  e.reason_ = reason;
  return e;
}

Error Error::io(fs::IoError error) {
  // An injected fault leaves as kind kFault with its point as the detail, so io_ stays at its
  // default and is_io_not_found() is false for it.
  if (error.is_fault()) return fault(error.fault);
  Error e;
  e.kind_ = ErrorKind::kIo;
  e.io_ = std::move(error);
  return e;
}

Error Error::json(std::string text) {
  return Error(ErrorKind::kJson, std::move(text));
}

Error Error::fault(std::string point) {
  return Error(ErrorKind::kFault, std::move(point));
}

std::string_view Error::code() const {
  return code_of(kind_);
}

std::string Error::message() const {
  const auto prefix = kKinds[static_cast<std::size_t>(kind_)].prefix;
  // Kinds with a typed payload are listed here; the default appends detail_. A new kind whose
  // payload is not in detail_ needs its own case, or its message ends after the prefix.
  switch (kind_) {
    case ErrorKind::kInvalidTransition:
      // From and to are joined by " to " after the prefix, giving "cannot move an operation from X
      // to Y".
      return std::string(prefix) + std::string(message_name(from_)) + " to " +
             std::string(message_name(to_));
    case ErrorKind::kRestoreRefused:
      return std::string(prefix) + std::string(message_name(reason_));
    case ErrorKind::kRecoveryNotVerified:
    case ErrorKind::kLocked:
      return std::string(prefix);
    case ErrorKind::kIo:
      return std::string(prefix) + io_.text();
    default:
      return std::string(prefix) + detail_;
  }
}

Json Error::serialize() const {
  Json out = Json::object();
  out["code"] = std::string(code());
  out["message"] = message();
  return out;
}

}  // namespace kestrin::library
