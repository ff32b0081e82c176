#pragma once

// What the system knows about the disk under a volume and the USB device above that disk, and
// the two identifiers the EP-2350 records are keyed on: the generation id (one formatting of the
// mic's disk) and the pairing id (one physical mic).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/volumes/volume_system.h"

namespace kestrin::ep2350 {

inline constexpr std::uint16_t kVendorId = 0x2367;
inline constexpr std::uint16_t kProductId = 0x0620;

struct UsbIdentity {
  std::string whole_disk;
  std::optional<std::string> serial;        // trimmed; absent when empty
  std::optional<std::string> product_name;  // trimmed likewise
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;

  bool is_ep2350() const { return vendor_id == kVendorId && product_id == kProductId; }
  bool operator==(const UsbIdentity&) const = default;
};

struct UsbSignals {
  std::optional<UsbIdentity> usb;
  std::optional<std::string> generation;  // absent exactly when the disk facts are
  std::optional<std::string> volume_uuid;
};

// SHA-256 of "{uuid or no-uuid}|{type or nothing}|{size or 0}", as 64 lower-case hex digits.
std::string generation_id(const volumes::DiskInfo& disk);

// "usb-" and the serial, else "gen-" and the generation id; every character that is not an
// ASCII letter or digit becomes one "_" (a multi-byte character one "_" in all).
std::string pairing_id_for(const UsbIdentity& usb, std::string_view generation);

// Never fails: what cannot be learnt is absent. A mount path that is not UTF-8 asks nothing.
UsbSignals usb_signals(volumes::VolumeSystem& system, const volumes::Path& mount);

}  // namespace kestrin::ep2350
