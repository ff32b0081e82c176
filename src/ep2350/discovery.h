#pragma once

// Finding EP-2350 mics among the mounted volumes. Every caller scans afresh: nothing about a mic
// is remembered between commands. The scan reads only metadata and the system's disk facts,
// writes nothing and never fails.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/fs/fs.h"
#include "platform/core/json.h"
#include "platform/volumes/volume_system.h"
#include "src/ep2350/paths.h"

namespace kestrin::ep2350 {

inline constexpr std::uint64_t kMinMicBytes = 524'288;
inline constexpr std::uint64_t kMaxMicBytes = 2'097'152;
inline constexpr std::uint64_t kMaxWalkEntries = 256;
inline constexpr int kMaxWalkDepth = 3;

struct VolumeFile {
  std::string path;  // volume-relative, "/"-joined
  std::uint64_t size = 0;
  bool operator==(const VolumeFile&) const = default;
};

struct Identity {
  bool write_eligible = false;
  std::optional<std::string> filesystem;
  bool is_fat = false;
  bool capacity_in_range = false;
  bool label_recognised = false;
  bool has_factory_artefact = false;
  bool usb_matched = false;
  std::optional<std::string> usb_serial;
  std::optional<std::string> generation_id;
  std::optional<std::string> pairing_id;
  std::vector<std::string> blockers;
};

struct ScannedVolume {
  std::string path;  // the mount folder as text (bytes that are not UTF-8 become U+FFFD)
  std::string name;
  bool has_config = false;
  std::vector<VolumeFile> files;
  std::uint64_t used_bytes = 0;
  std::optional<VolumeCapacity> capacity;
  Identity identity;
};

struct BootVolume {
  std::string path;
  std::string name;
};

struct Scan {
  std::vector<ScannedVolume> volumes;
  std::vector<BootVolume> boot_volumes;
};

// The detection walk's tally of one volume.
struct VolumeWalk {
  std::vector<VolumeFile> files;
  std::uint64_t used_bytes = 0;
  std::uint64_t entries = 0;
  bool has_config = false;
  bool has_factory_like_sample = false;
  bool has_uf2_marker = false;
  bool has_factory_artefact = false;
};

Scan scan_volumes(fs::Fs& fs, volumes::VolumeSystem& system);
std::optional<ScannedVolume> inspect_volume(fs::Fs& fs, volumes::VolumeSystem& system,
                                            const Path& folder);
// False: the volume is abandoned (too many entries or too many bytes).
bool walk_volume(fs::Fs& fs, const Path& folder, const std::string& prefix, int depth,
                 VolumeWalk& walk);
std::optional<BootVolume> inspect_boot_volume(fs::Fs& fs, const Path& folder);
// The last component as text; the whole path when it has none ("/").
std::string volume_display_name(const Path& path);

// The first scanned volume at `path` (compared component by component).
const ScannedVolume* find_volume(const Scan& scan, const Path& path);

// The scan reply: compact, fields in their fixed order, absent values as null.
Json to_json(const Scan& scan);

}  // namespace kestrin::ep2350
