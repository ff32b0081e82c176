/*
 * Gathers the disk facts of a mount, then those of the USB device above that disk, and derives two
 * identifiers from them. The generation id hashes the disk facts; the pairing id takes the serial
 * if there is one and falls back on the generation, so the USB query decides which form a device
 * gets.
 */
#include "src/ep2350/usb.h"

#include "platform/core/encoding.h"
#include "platform/core/sha256.h"
#include "platform/core/utf8.h"

namespace kestrin::ep2350 {

namespace {

// Text of nothing but white space becomes absent, so a blank serial leads to the "gen-" form of
// the pairing id.
std::optional<std::string> trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view s = *text;
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

// One "_" per character: the bytes of a multi-byte UTF-8 character are replaced together.
std::string clean(std::string_view text) {
  // Made valid first, so that the skip over continuation bytes below stays within one character:
  // "é-1" gives "__1".
  std::string valid = lossy_utf8(text);
  std::string out;
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto c = static_cast<unsigned char>(valid[i]);
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    out.push_back('_');
    while (i + 1 < valid.size() && (static_cast<unsigned char>(valid[i + 1]) & 0xC0) == 0x80) ++i;
  }
  return out;
}

}  // namespace

std::string generation_id(const volumes::DiskInfo& disk) {
  // Missing facts still fill their place: no UUID, type "vfat" and size 1024 hash as
  // "no-uuid|vfat|1024". Any change to this text changes every generation id, and the pairing ids
  // built from them.
  const std::string text = disk.volume_uuid.value_or("no-uuid") + "|" +
                           disk.filesystem.value_or("") + "|" +
                           std::to_string(disk.total_size.value_or(0));
  auto digest =
      Sha256::of(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  return to_hex(digest);
}

std::string pairing_id_for(const UsbIdentity& usb, std::string_view generation) {
  if (usb.serial) return "usb-" + clean(*usb.serial);
  return "gen-" + clean(generation);
}

UsbSignals usb_signals(volumes::VolumeSystem& system, const volumes::Path& mount) {
  UsbSignals out;
  if (!valid_utf8(mount.native())) return out;
  auto disk = system.disk_info(mount);
  if (!disk) return out;
  out.generation = generation_id(*disk);
  out.volume_uuid = disk->volume_uuid;
  // When no USB device is found, the generation and UUID set above are still returned.
  if (auto device = system.usb_device(disk->whole_disk)) {
    UsbIdentity id;
    id.whole_disk = disk->whole_disk;
    id.serial = trimmed(device->serial);
    id.product_name = trimmed(device->product_name);
    id.vendor_id = device->vendor_id;
    id.product_id = device->product_id;
    out.usb = std::move(id);
  }
  return out;
}

}  // namespace kestrin::ep2350
