// A hand check on a desktop: plug in a USB stick (or the mic) and run this. The first line is the
// scan exactly as the page receives it; then one line per folder under the mount roots with what
// the system says of it (a stick larger than the mic is no candidate, so its facts show only
// here). A folder given as an argument is probed too.

#include <cstdio>
#include <string>
#include <vector>

#include "platform/core/fs/fs.h"
#include "platform/core/json.h"
#include "platform/core/utf8.h"
#include "platform/volumes/linux_volume_system.h"
#include "src/ep2350/discovery.h"
#include "src/ep2350/paths.h"
#include "src/ep2350/usb.h"

using namespace kestrin;

namespace {

Json describe(volumes::VolumeSystem& system, const volumes::Path& folder) {
  Json out = Json::object();
  out["path"] = lossy_utf8(folder.native());
  auto type = system.filesystem_type(folder);
  out["filesystem"] = type ? Json(lossy_utf8(*type)) : Json(nullptr);
  auto cap = ep2350::volume_capacity(system, folder);
  out["totalBytes"] = cap ? Json(cap->total_bytes) : Json(nullptr);
  auto disk = system.disk_info(folder);
  if (disk) {
    Json d = Json::object();
    d["device"] = disk->device;
    d["wholeDisk"] = disk->whole_disk;
    d["wholeDiskKnown"] = system.is_whole_disk(disk->whole_disk);
    d["volumeUuid"] = disk->volume_uuid ? Json(*disk->volume_uuid) : Json(nullptr);
    d["totalSize"] = disk->total_size ? Json(*disk->total_size) : Json(nullptr);
    out["disk"] = std::move(d);
  } else {
    out["disk"] = nullptr;
  }
  auto signals = ep2350::usb_signals(system, folder);
  if (signals.usb) {
    Json u = Json::object();
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x:%04x", signals.usb->vendor_id, signals.usb->product_id);
    u["ids"] = ids;
    u["serial"] = signals.usb->serial ? Json(lossy_utf8(*signals.usb->serial)) : Json(nullptr);
    u["product"] =
        signals.usb->product_name ? Json(lossy_utf8(*signals.usb->product_name)) : Json(nullptr);
    u["pairingId"] = ep2350::pairing_id_for(*signals.usb, signals.generation.value_or(""));
    out["usb"] = std::move(u);
  } else {
    out["usb"] = nullptr;
  }
  out["generationId"] = signals.generation ? Json(*signals.generation) : Json(nullptr);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  auto fs = fs::posix_fs();
  auto system = volumes::make_linux_volume_system();
  std::printf("%s\n", ep2350::to_json(ep2350::scan_volumes(*fs, *system)).dump().c_str());
  std::vector<volumes::Path> folders;
  for (const auto& root : system->mount_roots()) {
    auto names = fs->list_dir(root);
    if (!names) continue;
    for (const auto& n : *names) {
      auto st = fs->lstat(root / n);
      if (st && st->is_dir()) folders.push_back(root / n);
    }
  }
  for (int i = 1; i < argc; ++i) folders.emplace_back(argv[i]);
  for (const auto& f : folders) std::printf("%s\n", describe(*system, f).dump().c_str());
  return 0;
}
