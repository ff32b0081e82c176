/*
 * Ejects a disk by asking the UDisks2 service over the system D-Bus. One call fetches all the
 * service's objects, which are copied into plain lists of blocks and drives. The disk's block
 * object then leads to its drive, the drive's mounted volumes are unmounted, and the drive is
 * powered off or ejected last. Each step waits for the one before, and the first failure ends the
 * run with its message.
 */
#include "platform/volumes/udisks_ejector.h"

#include <gio/gio.h>

#include <memory>
#include <string>
#include <vector>

namespace kestrin::volumes {

namespace {

constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kBlock = "org.freedesktop.UDisks2.Block";
constexpr const char* kFilesystem = "org.freedesktop.UDisks2.Filesystem";
constexpr const char* kDrive = "org.freedesktop.UDisks2.Drive";

// One deleter for the three GLib types, each with its own release function. unique_ptr skips it
// for null, so a failed lookup can be wrapped as it is.
struct Unref {
  void operator()(GDBusConnection* c) const { g_object_unref(c); }
  void operator()(GVariant* v) const { g_variant_unref(v); }
  void operator()(GVariantIter* i) const { g_variant_iter_free(i); }
};
template <class T>
using Owned = std::unique_ptr<T, Unref>;

// Frees the error after copying its text, so call it once per error and do not touch the pointer
// afterwards.
std::string take_message(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// An empty options dictionary, the one argument of Unmount, PowerOff and Eject.
GVariant* no_options() {
  // The result is a floating reference, which the D-Bus call consumes, so it must not be wrapped
  // in Owned. An empty array has no child to take its type from, hence the explicit one.
  return g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
}

// Waits without a time limit: unmounting flushes the disk, which takes as long as it takes.
Owned<GVariant> call(GDBusConnection* bus, const std::string& object, const char* iface,
                     const char* method, GVariant* args, const GVariantType* reply,
                     std::string& error_text) {
  GError* error = nullptr;
  GVariant* r =
      g_dbus_connection_call_sync(bus, kService, object.c_str(), iface, method, args, reply,
                                  G_DBUS_CALL_FLAGS_NONE, G_MAXINT, nullptr, &error);
  if (!r) error_text = take_message(error);
  // Null means failure, with error_text filled in; on success error_text is left as it was.
  return Owned<GVariant>(r);
}

std::string bytestring(GVariant* props, const char* key) {
  // Gives null when the key is missing or has another type, and both then read as an empty string.
  // The text is copied into the returned string before v is released.
  Owned<GVariant> v(g_variant_lookup_value(props, key, G_VARIANT_TYPE_BYTESTRING));
  return v ? g_variant_get_bytestring(v.get()) : "";
}

std::string object_path(GVariant* props, const char* key) {
  Owned<GVariant> v(g_variant_lookup_value(props, key, G_VARIANT_TYPE_OBJECT_PATH));
  return v ? g_variant_get_string(v.get(), nullptr) : "";
}

bool flag(GVariant* props, const char* key) {
  Owned<GVariant> v(g_variant_lookup_value(props, key, G_VARIANT_TYPE_BOOLEAN));
  return v && g_variant_get_boolean(v.get());
}

// Holds copies of the strings, so the lists do not depend on the lifetime of the D-Bus reply.
struct BlockObject {
  std::string path;
  std::string device;  // "/dev/sdb1"
  std::string drive;
  bool mounted = false;
};

struct DriveObject {
  std::string path;
  bool can_power_off = false;
  bool ejectable = false;
};

}  // namespace

EjectResult UdisksEjector::eject(std::string_view whole_disk) {
  using Kind = EjectResult::Kind;
  GError* error = nullptr;
  Owned<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error));
  // kNotStarted is used for failures before the object list is in hand, when nothing has been
  // unmounted yet.
  if (!bus) return {Kind::kNotStarted, take_message(error)};

  std::string failure;
  auto objects = call(bus.get(), "/org/freedesktop/UDisks2", "org.freedesktop.DBus.ObjectManager",
                      "GetManagedObjects", nullptr, G_VARIANT_TYPE("(a{oa{sa{sv}}})"), failure);
  if (!objects) return {Kind::kNotStarted, failure};

  std::vector<BlockObject> blocks;
  std::vector<DriveObject> drives;
  {
    GVariantIter* raw = nullptr;
    g_variant_get(objects.get(), "(a{oa{sa{sv}}})", &raw);
    Owned<GVariantIter> it(raw);
    const gchar* path = nullptr;
    GVariant* ifaces_raw = nullptr;
    // The path is only borrowed from the reply, but the interface dictionary arrives as a new
    // reference on each pass, so it is wrapped at once.
    while (g_variant_iter_next(it.get(), "{&o@a{sa{sv}}}", &path, &ifaces_raw)) {
      Owned<GVariant> ifaces(ifaces_raw);
      Owned<GVariant> block(g_variant_lookup_value(ifaces.get(), kBlock, G_VARIANT_TYPE("a{sv}")));
      if (block) {
        BlockObject b{path, bytestring(block.get(), "Device"), object_path(block.get(), "Drive")};
        Owned<GVariant> filesystem(
            g_variant_lookup_value(ifaces.get(), kFilesystem, G_VARIANT_TYPE("a{sv}")));
        if (filesystem) {
          Owned<GVariant> points(
              g_variant_lookup_value(filesystem.get(), "MountPoints", G_VARIANT_TYPE("aay")));
          // A block object without the filesystem interface, such as a disk that only holds
          // partitions, stays marked as not mounted.
          b.mounted = points && g_variant_n_children(points.get()) > 0;
        }
        blocks.push_back(std::move(b));
      }
      Owned<GVariant> drive(g_variant_lookup_value(ifaces.get(), kDrive, G_VARIANT_TYPE("a{sv}")));
      if (drive) {
        drives.push_back({path, flag(drive.get(), "CanPowerOff"), flag(drive.get(), "Ejectable")});
      }
    }
  }

  const std::string device = "/dev/" + std::string(whole_disk);
  std::string drive_path;
  for (const auto& b : blocks) {
    if (b.device == device) drive_path = b.drive;
  }
  // UDisks2 gives "/" as the drive of a block device that has none. Stopping here also keeps the
  // loop below from matching other blocks without a drive.
  if (drive_path.empty() || drive_path == "/")
    return {Kind::kRefused, "UDisks2 knows no drive for " + device};

  // Every mounted volume of the drive, so nothing of the mic is left mounted when it goes.
  for (const auto& b : blocks) {
    // Partitions are found by their shared drive and not by name, so asking for "sdb" also
    // unmounts a volume on "/dev/sdb1".
    if (b.drive != drive_path || !b.mounted) continue;
    // A refusal, for instance from a busy volume, stops before the drive is touched; volumes
    // already unmounted stay so.
    if (!call(bus.get(), b.path, kFilesystem, "Unmount", no_options(), nullptr, failure))
      return {Kind::kRefused, failure};
  }
  for (const auto& d : drives) {
    if (d.path != drive_path) continue;
    // Power-off is preferred when the drive offers both. With neither, unmounting alone counts as
    // ejected.
    const char* method = d.can_power_off ? "PowerOff" : d.ejectable ? "Eject" : nullptr;
    if (method && !call(bus.get(), d.path, kDrive, method, no_options(), nullptr, failure))
      return {Kind::kRefused, failure};
  }
  return {Kind::kEjected, {}};
}

std::shared_ptr<Ejector> make_udisks_ejector() {
  return std::make_shared<UdisksEjector>();
}

}  // namespace kestrin::volumes
