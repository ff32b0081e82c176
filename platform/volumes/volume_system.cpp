/*
 * Compares paths by their text alone, never touching the disk, and lists the folders searched for
 * removable volumes.
 */
#include "platform/volumes/volume_system.h"

namespace kestrin::volumes {

std::vector<std::string> path_components(const Path& path) {
  std::vector<std::string> out;
  for (const auto& part : path) {
    const auto& s = part.native();
    // "/media/usb/" gives "/", "media", "usb"; the root stays, so "media/usb" differs.
    if (s.empty() || s == ".") continue;
    out.push_back(s);
  }
  return out;
}

bool same_path(const Path& a, const Path& b) {
  return path_components(a) == path_components(b);
}

std::vector<Path> default_mount_roots(const std::optional<std::string>& user) {
  std::vector<Path> roots;
  if (user) {
    roots.emplace_back("/media/" + *user);
    roots.emplace_back("/run/media/" + *user);
  }
  roots.emplace_back("/media");
  return roots;
}

}  // namespace kestrin::volumes
