/*
 * Pins down the texts that errors show to the outside: code, message and JSON form for every error
 * kind, and the spellings of states, reasons and operation kinds. A table drives the first test,
 * and the set of codes it collects is compared with kErrorKindCount so that no kind is left out.
 * The other tests cover how disk errors are turned into library errors and which spellings can be
 * read back.
 */
#include <gtest/gtest.h>

#include <set>

#include "lib/library/error.h"

namespace kestrin::library {
namespace {

// One row: an error as the library builds it, and the exact code and message expected of it.
struct Case {
  Error error;
  const char* code;
  const char* message;
};

TEST(Error, EveryKindHasItsCodeAndMessage) {
  // Rows use the named factories or the plain constructor. Some kinds take no detail and have a
  // fixed message, and an empty detail still keeps the prefix, as in "invalid request: ".
  const Case cases[] = {
      {Error::not_found("asset 42"), "not-found", "not found: asset 42"},
      {Error(ErrorKind::kUnknownKind, "sample"), "unknown-kind", "unknown kind: sample"},
      {Error(ErrorKind::kInvalidName, "the name is empty"), "invalid-name",
       "invalid name: the name is empty"},
      {Error::invalid_path("x"), "invalid-path", "invalid path: x"},
      {Error(ErrorKind::kNameTaken, "Kick"), "name-taken", "name taken: Kick"},
      {Error(ErrorKind::kSlotOccupied, "A1"), "slot-occupied", "slot occupied: A1"},
      {Error(ErrorKind::kRelocationRefused, "Project names are fixed"), "relocation-refused",
       "this kind cannot be renamed that way: Project names are fixed"},
      {Error::invalid_transition(OpState::kWriting, OpState::kPlanned), "invalid-transition",
       "cannot move an operation from Writing to Planned"},
      {Error::recovery_not_verified(), "recovery-not-verified",
       "destructive operation has no verified recovery copy"},
      {Error(ErrorKind::kRecoveryInvalid, "entry e has no device"), "recovery-invalid",
       "recovery copy is not usable: entry e has no device"},
      {Error::hash_mismatch("object sha256:00"), "hash-mismatch",
       "content does not match its hash: object sha256:00"},
      {Error::corrupt("library.json: trailing characters at line 1 column 3"), "corrupt",
       "record is damaged: library.json: trailing characters at line 1 column 3"},
      {Error::locked(), "locked", "the library is open in another process"},
      {Error(ErrorKind::kLibraryLocked, "the undo window has passed"), "library-locked",
       "the library isn't available: the undo window has passed"},
      {Error(ErrorKind::kDialogMissing, "none"), "dialog-missing", "no folder picker: none"},
      {Error(ErrorKind::kBusy, "x"), "busy", "a share sheet is already open: x"},
      {Error(ErrorKind::kShareFailed, "x"), "share-failed", "the share failed: x"},
      {Error(ErrorKind::kOutOfScope, "/etc"), "out-of-scope",
       "path is outside the allowed folders: /etc"},
      {Error::restore_refused(RefusalReason::kDeviceNotConnected), "restore-refused",
       "restore refused: DeviceNotConnected"},
      {Error::held("asset a is waiting on recovery"), "held",
       "entry is held by an unsettled operation: asset a is waiting on recovery"},
      {Error::invalid(""), "invalid", "invalid request: "},
      {Error(ErrorKind::kTooLarge, "an upload over 536870912 bytes"), "too-large",
       "too large: an upload over 536870912 bytes"},
      {Error::io(fs::IoError::from_errno(ENOENT)), "io",
       "io: No such file or directory (os error 2)"},
      {Error::json("expected value at line 1 column 1"), "json",
       "json: expected value at line 1 column 1"},
      {Error::fault("rename #3"), "fault", "injected fault at rename #3"},
  };
  // A set, so that two kinds sharing a code count once and make the final comparison fail.
  std::set<std::string> codes;
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(c.error.message(), c.message);
    // Comparing the dumped text also catches an extra or missing JSON member, not only wrong
    // values.
    EXPECT_EQ(c.error.serialize().dump(), Json({{"code", c.code}, {"message", c.message}}).dump());
    codes.insert(c.code);
  }
  // The 25 rows have 25 different codes. A kind added to the library raises the count and fails
  // here until it gets a row of its own.
  EXPECT_EQ(codes.size(), static_cast<std::size_t>(kErrorKindCount));
}

TEST(Error, IoFromAMessageAndFromAnInjectedFault) {
  // An error made from a message has no system error number, so the "(os error 2)" ending seen in
  // the table is absent.
  EXPECT_EQ(Error::io(fs::IoError::from_message("no part of /x exists")).message(),
            "io: no part of /x exists");
  // An injected fault passes through the same conversion as a real disk error but comes out as
  // kFault, so tests can tell the two apart.
  Error injected = Error::io(fs::IoError::injected("write #9"));
  EXPECT_EQ(injected.kind(), ErrorKind::kFault);
  EXPECT_EQ(injected.message(), "injected fault at write #9");
  EXPECT_TRUE(Error::io(fs::IoError::from_errno(ENOENT)).is_io_not_found());
}

TEST(Error, MessageNamesOfStatesReasonsAndKinds) {
  // message_name gives the joined capitals used inside messages, while written gives the
  // lower-case form with hyphens.
  EXPECT_EQ(message_name(OpState::kRecoveryVerified), "RecoveryVerified");
  EXPECT_EQ(message_name(RefusalReason::kNoFreeSlot), "NoFreeSlot");
  EXPECT_EQ(message_name(OpKind::kDeviceRestore), "DeviceRestore");
  EXPECT_EQ(written(OpKind::kDeviceRestore), "device-restore");
  // Parsing accepts the written form only: the message spelling and one with underscores both give
  // no value instead of a near match.
  EXPECT_EQ(parse_written<OpState>("recovery-required"), OpState::kRecoveryRequired);
  EXPECT_FALSE(parse_written<OpState>("RecoveryRequired"));
  EXPECT_FALSE(parse_written<OpKind>("delete_to_bin"));
}

}  // namespace
}  // namespace kestrin::library
