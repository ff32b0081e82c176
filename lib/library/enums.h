/*
 * Pairs enums with text tables that are indexed by the enumerator's number. written and
 * message_name look a value up, parse_written searches the written table, and expected_values
 * lists it for error messages. A table's order must therefore match its enum's order, and an
 * enumerator added or moved needs the same change in its tables.
 */
#pragma once

// The library's enumerations: each has a written form (kebab-case, in records and requests) and,
// where errors name it, a message name (CamelCase).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrin::library {

enum class Completeness : std::uint8_t { kComplete, kPartial, kUnknown };
enum class ProvenanceMethod : std::uint8_t { kImported, kPulled, kCreated, kRestored };

// The order has two uses: it indexes the texts below, and is_local splits it by number. A new
// local kind belongs before kDevicePull, and the 8 in is_local then grows by one.
enum class OpKind : std::uint8_t {
  kImport,
  kCapture,
  kDeleteToBin,
  kRestoreFromBin,
  kBinDelete,
  kBinAppItem,
  kLegacyImport,
  kAppRestore,
  kDevicePull,
  kDeviceSend,
  kDeviceDelete,
  kDeviceRename,
  kDeviceRestore,
};
// Local kinds are run by the library itself; device kinds by the application through the journal.
inline bool is_local(OpKind k) {
  // kAppRestore is 7, the last local kind; kDevicePull is 8, the first device kind.
  return static_cast<int>(k) < 8;
}

enum class OpState : std::uint8_t {
  kPlanned,
  kRecoveryVerified,
  kWriting,
  kVerifying,
  kCommitted,
  kInterrupted,
  kRecoveryRequired,
};
// kRecoveryRequired is not settled, though it comes after the settled states, so a comparison by
// order would be wrong.
inline bool is_settled(OpState s) {
  return s == OpState::kCommitted || s == OpState::kInterrupted;
}

// The numbers differ from OpState (kCommitted is 0 here, 4 there), so convert by name, not by
// cast.
enum class Resolution : std::uint8_t { kCommitted, kInterrupted };

enum class RefusalReason : std::uint8_t {
  kSlotOccupied,
  kNameTaken,
  kNoTarget,
  kUnknownKind,
  kDeviceNotConnected,
  kNoFreeSlot,
};

enum class Relocation : std::uint8_t { kKeepBoth, kNone, kInPlaceShorter };
enum class DeviceIdentity : std::uint8_t { kVerified, kUserBound, kUnresolved };
enum class OnNameClash : std::uint8_t { kKindRule, kRefuse };
enum class AssetSort : std::uint8_t { kName, kCreated, kUpdated };
enum class OnSlotTaken : std::uint8_t { kRefuse, kNextFreeSlot, kReplace };

// Left undefined, so using an enum without a table fails to compile instead of yielding an empty
// text.
template <class E>
struct EnumTexts;

template <>
struct EnumTexts<Completeness> {
  static constexpr std::array<std::string_view, 3> written{"complete", "partial", "unknown"};
};
template <>
struct EnumTexts<ProvenanceMethod> {
  static constexpr std::array<std::string_view, 4> written{"imported", "pulled", "created",
                                                           "restored"};
};
template <>
struct EnumTexts<OpKind> {
  // The size is set by hand. A string too many does not compile, but one too few leaves an empty
  // text at the end.
  static constexpr std::array<std::string_view, 13> written{
      "import",        "capture",       "delete-to-bin", "restore-from-bin", "bin-delete",
      "bin-app-item",  "legacy-import", "app-restore",   "device-pull",      "device-send",
      "device-delete", "device-rename", "device-restore"};
  // Only enums with this second table work with message_name.
  static constexpr std::array<std::string_view, 13> names{
      "Import",       "Capture",      "DeleteToBin",  "RestoreFromBin", "BinDelete",
      "BinAppItem",   "LegacyImport", "AppRestore",   "DevicePull",     "DeviceSend",
      "DeviceDelete", "DeviceRename", "DeviceRestore"};
};
template <>
struct EnumTexts<OpState> {
  static constexpr std::array<std::string_view, 7> written{
      "planned",   "recovery-verified", "writing",          "verifying",
      "committed", "interrupted",       "recovery-required"};
  static constexpr std::array<std::string_view, 7> names{
      "Planned",   "RecoveryVerified", "Writing",         "Verifying",
      "Committed", "Interrupted",      "RecoveryRequired"};
};
template <>
struct EnumTexts<Resolution> {
  static constexpr std::array<std::string_view, 2> written{"committed", "interrupted"};
};
template <>
struct EnumTexts<RefusalReason> {
  static constexpr std::array<std::string_view, 6> written{
      "slot-occupied", "name-taken",           "no-target",
      "unknown-kind",  "device-not-connected", "no-free-slot"};
  static constexpr std::array<std::string_view, 6> names{
      "SlotOccupied", "NameTaken", "NoTarget", "UnknownKind", "DeviceNotConnected", "NoFreeSlot"};
};
template <>
struct EnumTexts<Relocation> {
  static constexpr std::array<std::string_view, 3> written{"keep-both", "none", "in-place-shorter"};
};
template <>
struct EnumTexts<DeviceIdentity> {
  static constexpr std::array<std::string_view, 3> written{"verified", "user-bound", "unresolved"};
};
template <>
struct EnumTexts<OnNameClash> {
  static constexpr std::array<std::string_view, 2> written{"kind-rule", "refuse"};
};
template <>
struct EnumTexts<AssetSort> {
  static constexpr std::array<std::string_view, 3> written{"name", "created", "updated"};
};
template <>
struct EnumTexts<OnSlotTaken> {
  static constexpr std::array<std::string_view, 3> written{"refuse", "next-free-slot", "replace"};
};

// The written (stored) form.
template <class E>
constexpr std::string_view written(E e) {
  // There is no range check, so e must be a real enumerator: kDevicePull picks index 8,
  // "device-pull".
  return EnumTexts<E>::written[static_cast<std::size_t>(e)];
}

// The name used in error messages (OpKind, OpState, RefusalReason).
template <class E>
constexpr std::string_view message_name(E e) {
  return EnumTexts<E>::names[static_cast<std::size_t>(e)];
}

// Exactly the written forms; letter case counts.
template <class E>
std::optional<E> parse_written(std::string_view text) {
  const auto& w = EnumTexts<E>::written;
  // The index found is the enumerator: "writing" is at 2 in the OpState table and gives kWriting,
  // while "Writing" finds nothing and gives nullopt.
  for (std::size_t i = 0; i < w.size(); ++i)
    if (w[i] == text) return static_cast<E>(i);
  return std::nullopt;
}

// What a reading error says is accepted: "`a` or `b`", or "one of `a`, `b`, `c`".
template <class E>
std::string expected_values() {
  const auto& w = EnumTexts<E>::written;
  // The table size picks the form: OnNameClash, with two texts, is joined by "or"; AssetSort, with
  // three, becomes a "one of" list.
  std::string out = w.size() > 2 ? "one of " : "";
  for (std::size_t i = 0; i < w.size(); ++i) {
    if (i > 0) out += w.size() > 2 ? ", " : " or ";
    out += "`";
    out += w[i];
    out += "`";
  }
  return out;
}

}  // namespace kestrin::library
