/*
 * Scans the mounted volumes, reports those that look like an EP-2350 mic with the reasons one may
 * not be written to, and lists volumes in UF2 boot mode apart. scan_volumes gathers candidate
 * folders from the mount roots and hands each to inspect_volume, which walks it into a VolumeWalk,
 * drops it on cheap evidence, then asks for the USB facts and fills an Identity. Listing and
 * writing are separate decisions: modest evidence lists a volume, while write_eligible needs an
 * empty blocker list. The JSON reply is built from the finished Scan alone.
 */
#include "src/ep2350/discovery.h"

#include <algorithm>
#include <array>
#include <limits>

#include "platform/core/utf8.h"
#include "src/ep2350/text.h"
#include "src/ep2350/usb.h"

namespace kestrin::ep2350 {

namespace {

// A skipped name still counts towards kMaxWalkEntries, because the walk counts an entry before it
// asks here.
bool skipped_name(std::string_view name) {
  return name.starts_with('.') || equals_ignoring_ascii_case(name, "System Volume Information") ||
         equals_ignoring_ascii_case(name, "$RECYCLE.BIN");
}

// N.wav or N_.wav, N from 1 to 4.
bool factory_like(std::string_view name) {
  std::string lower = ascii_lower(name);
  // The view points into `lower`, which must outlive it. "2_.WAV" is cut to "2_" and then "2",
  // which matches; "12.wav" leaves two characters and does not.
  std::string_view s = lower;
  if (!s.ends_with(".wav")) return false;
  s.remove_suffix(4);
  if (s.ends_with('_')) s.remove_suffix(1);
  return s.size() == 1 && s[0] >= '1' && s[0] <= '4';
}

// Exactly N_.wav, N from 1 to 4.
bool factory_artefact(std::string_view name) {
  std::string lower = ascii_lower(name);
  // The size test comes first, so the character tests see six characters, as in "3_.wav". "3.wav"
  // has five and fails here, though factory_like accepts it.
  return lower.size() == 6 && lower[0] >= '1' && lower[0] <= '4' && lower.substr(1) == "_.wav";
}

// Sticks at the largest value instead of wrapping: a wrapped total would look small again and pass
// the walk's kMaxVolumeBytes test. Subtracting from the maximum keeps the check itself from
// overflowing.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// Keeps ASCII letters and digits, lower-cased, and then wants an exact match: "Ting Disk" folds to
// "tingdisk" and matches, "TING 2" folds to "ting2" and does not. The answer is reported but adds
// no blocker.
bool recognised_label(std::string_view name) {
  std::string folded;
  for (char c : name) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) folded.push_back(c);
    if (c >= 'A' && c <= 'Z') folded.push_back(static_cast<char>(c - 'A' + 'a'));
  }
  static constexpr std::array<std::string_view, 4> kLabels{"tingdisk", "ting", "fxmicdisk",
                                                           "fxmic"};
  return std::find(kLabels.begin(), kLabels.end(), folded) != kLabels.end();
}

std::string hex4(std::uint16_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(4, '0');
  // Fills from the right, lowest four bits first, and runs four times whatever the value, so 0x1A2
  // comes out as "01a2" with its leading zero.
  for (int i = 3; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kDigits[v & 0xF];
    v = static_cast<std::uint16_t>(v >> 4);
  }
  return out;
}

}  // namespace

std::string volume_display_name(const Path& path) {
  std::string_view s = path.native();
  while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
  auto slash = s.rfind('/');
  std::string_view last = slash == std::string_view::npos ? s : s.substr(slash + 1);
  if (last.empty()) return lossy_utf8(path.native());
  return lossy_utf8(last);
}

// Adds one folder to the shared tally and recurses; false from a subfolder ends the whole walk.
// The root is depth 0, so with a limit of 3 the file a/b/c/x.wav is counted but the folder a/b/c/d
// is not entered.
bool walk_volume(fs::Fs& fs, const Path& folder, const std::string& prefix, int depth,
                 VolumeWalk& walk) {
  auto names = fs.list_dir(folder);
  if (!names) return true;  // an unreadable folder counts as empty
  for (const auto& raw : *names) {
    // The count spans the whole volume, not one folder: entry 256 passes and entry 257 abandons
    // it.
    if (++walk.entries > kMaxWalkEntries) return false;
    const std::string name = lossy_utf8(raw);
    if (skipped_name(name)) continue;
    // The disk is asked with the raw name, since lossy_utf8 may have replaced bytes in `name`.
    // lstat does not follow links, so a symbolic link is neither folder nor regular file here and
    // is left out.
    auto st = fs.lstat(folder / raw);
    if (!st) continue;
    const std::string rel = prefix.empty() ? name : prefix + "/" + name;
    if (st->is_dir()) {
      if (depth == kMaxWalkDepth) continue;
      if (!walk_volume(fs, folder / raw, rel, depth + 1, walk)) return false;
    } else if (st->is_regular()) {
      // Only the root's files set the markers; a config.json inside a folder is just another file.
      if (depth == 0) {
        if (equals_ignoring_ascii_case(name, "config.json")) walk.has_config = true;
        if (factory_like(name)) walk.has_factory_like_sample = true;
        if (factory_artefact(name)) walk.has_factory_artefact = true;
        if (equals_ignoring_ascii_case(name, "INFO_UF2.TXT")) walk.has_uf2_marker = true;
      }
      walk.used_bytes = saturating_add(walk.used_bytes, st->size);
      if (walk.used_bytes > kMaxVolumeBytes) return false;
      walk.files.push_back({rel, st->size});
    }
  }
  return true;
}

std::optional<ScannedVolume> inspect_volume(fs::Fs& fs, volumes::VolumeSystem& system,
                                            const Path& folder) {
  // Readability is tested here because walk_volume takes an unreadable folder for an empty one and
  // would return true.
  if (!fs.list_dir(folder)) return std::nullopt;
  VolumeWalk walk;
  if (!walk_volume(fs, folder, "", 0, walk) || walk.has_uf2_marker) return std::nullopt;

  // Cheap tests first: the disk facts cost the system more than the walk did.
  auto capacity = volume_capacity(system, folder);
  // An unknown capacity does not count as small, so such a volume needs a telling file to go on.
  const bool small = capacity && capacity->total_bytes <= kMaxMicBytes;
  if (!small && !walk.has_config && !walk.has_factory_like_sample) return std::nullopt;
  auto signals = usb_signals(system, folder);
  const bool usb_matched = signals.usb && signals.usb->is_ep2350();
  // A small volume can get this far with no telling file; then only the USB match keeps it, which
  // is how an emptied mic is still found.
  if (!walk.has_config && !walk.has_factory_like_sample && !usb_matched) return std::nullopt;

  ScannedVolume v;
  v.path = lossy_utf8(folder.native());
  v.name = volume_display_name(folder);
  v.has_config = walk.has_config;
  v.files = std::move(walk.files);
  std::stable_sort(v.files.begin(), v.files.end(), [](const VolumeFile& a, const VolumeFile& b) {
    return ascii_folded_less(a.path, b.path);
  });
  v.used_bytes = walk.used_bytes;
  v.capacity = capacity;

  Identity& id = v.identity;
  if (auto type = system.filesystem_type(folder)) id.filesystem = ascii_lower(lossy_utf8(*type));
  id.is_fat = id.filesystem && (id.filesystem->find("msdos") != std::string::npos ||
                                id.filesystem->find("fat") != std::string::npos);
  // Both ends of the range are included, and an unknown capacity is out of range.
  id.capacity_in_range =
      capacity && capacity->total_bytes >= kMinMicBytes && capacity->total_bytes <= kMaxMicBytes;
  id.label_recognised = recognised_label(v.name);
  id.has_factory_artefact = walk.has_factory_artefact;
  id.usb_matched = usb_matched;

  // Each failed requirement adds one blocker: FAT, capacity, USB. They are collected rather than
  // stopping at the first, so the user sees all the reasons together.
  if (!id.is_fat) {
    id.blockers.push_back(id.filesystem
                              ? "the volume is " + *id.filesystem + ", and the device is FAT"
                              : "the filesystem type could not be read");
  }
  if (!id.capacity_in_range) {
    id.blockers.push_back(capacity ? "the volume holds " + std::to_string(capacity->total_bytes) +
                                         " bytes, outside the range the device occupies"
                                   : "the volume capacity could not be read");
  }
  if (!usb_matched) {
    id.blockers.push_back(signals.usb
                              ? "the volume is on a USB device " + hex4(signals.usb->vendor_id) +
                                    ":" + hex4(signals.usb->product_id) + ", not an EP-2350"
                              : "the volume could not be traced to an EP-2350's USB "
                                "connection");
  }
  if (signals.usb) id.usb_serial = signals.usb->serial;
  id.generation_id = signals.generation;
  // usb_matched implies signals.usb is set, so both dereferences hold. Without a generation there
  // is no pairing id, yet that alone does not block writing.
  if (usb_matched && signals.generation)
    id.pairing_id = pairing_id_for(*signals.usb, *signals.generation);
  id.write_eligible = id.blockers.empty();
  return v;
}

// Looks only at the root's names and does no walk, so a boot volume that inspect_volume gave up on
// for its size is still found.
std::optional<BootVolume> inspect_boot_volume(fs::Fs& fs, const Path& folder) {
  auto names = fs.list_dir(folder);
  if (!names || names->size() > kMaxWalkEntries) return std::nullopt;
  for (const auto& n : *names) {
    if (equals_ignoring_ascii_case(n, "INFO_UF2.TXT"))
      return BootVolume{lossy_utf8(folder.native()), volume_display_name(folder)};
  }
  return std::nullopt;
}

Scan scan_volumes(fs::Fs& fs, volumes::VolumeSystem& system) {
  std::vector<Path> candidates;
  for (const auto& root : system.mount_roots()) {
    auto names = fs.list_dir(root);
    if (!names) continue;
    for (const auto& n : *names) {
      Path p = root / n;
      auto st = fs.lstat(p);
      if (!st || st->is_symlink() || !st->is_dir()) continue;
      // Mount roots may lead to the same folder twice; it is kept once so that a mic is not listed
      // twice.
      bool seen = std::any_of(candidates.begin(), candidates.end(),
                              [&](const Path& c) { return same_path(c, p); });
      if (!seen) candidates.push_back(std::move(p));
    }
  }
  Scan scan;
  for (const auto& c : candidates) {
    if (auto v = inspect_volume(fs, system, c)) scan.volumes.push_back(std::move(*v));
  }
  for (const auto& c : candidates) {
    if (auto b = inspect_boot_volume(fs, c)) scan.boot_volumes.push_back(std::move(*b));
  }
  return scan;
}

// The pointer leads into `scan`, so it is valid only while that Scan lives and its volumes are not
// changed. Null when nothing matches.
const ScannedVolume* find_volume(const Scan& scan, const Path& path) {
  for (const auto& v : scan.volumes) {
    if (same_path(Path(v.path), path)) return &v;
  }
  return nullptr;
}

namespace {

Json optional_json(const std::optional<std::string>& s) {
  return s ? Json(*s) : Json(nullptr);
}

}  // namespace

Json to_json(const Scan& scan) {
  Json volumes = Json::array();
  for (const auto& v : scan.volumes) {
    Json files = Json::array();
    for (const auto& f : v.files) {
      Json file = Json::object();
      // Holds the volume-relative path, such as "a/b.wav", not just the last component.
      file["name"] = f.path;
      file["size"] = f.size;
      files.push_back(std::move(file));
    }
    const auto& id = v.identity;
    Json identity = Json::object();
    identity["writeEligible"] = id.write_eligible;
    identity["filesystem"] = optional_json(id.filesystem);
    identity["isFat"] = id.is_fat;
    identity["capacityInRange"] = id.capacity_in_range;
    identity["labelRecognised"] = id.label_recognised;
    identity["hasFactoryArtefact"] = id.has_factory_artefact;
    identity["usbMatched"] = id.usb_matched;
    identity["usbSerial"] = optional_json(id.usb_serial);
    identity["generationId"] = optional_json(id.generation_id);
    identity["pairingId"] = optional_json(id.pairing_id);
    identity["blockers"] = id.blockers;
    Json out = Json::object();
    out["path"] = v.path;
    out["name"] = v.name;
    out["hasConfig"] = v.has_config;
    out["files"] = std::move(files);
    out["usedBytes"] = v.used_bytes;
    // The three capacity figures are null together when the capacity could not be read.
    out["totalBytes"] = v.capacity ? Json(v.capacity->total_bytes) : Json(nullptr);
    out["freeBytes"] = v.capacity ? Json(v.capacity->free_bytes) : Json(nullptr);
    out["allocationUnit"] = v.capacity ? Json(v.capacity->cluster_bytes) : Json(nullptr);
    out["identity"] = std::move(identity);
    volumes.push_back(std::move(out));
  }
  Json boot = Json::array();
  for (const auto& b : scan.boot_volumes) {
    Json out = Json::object();
    out["path"] = b.path;
    out["name"] = b.name;
    boot.push_back(std::move(out));
  }
  Json out = Json::object();
  out["volumes"] = std::move(volumes);
  out["bootVolumes"] = std::move(boot);
  return out;
}

}  // namespace kestrin::ep2350
