// The real desktop facilities: GIO for opening and revealing, libnotify, libsecret.
#include <gio/gio.h>
#include <libnotify/notify.h>
#include <libsecret/secret.h>

#include <fmt/format.h>

#include "platform/services/desktop_plugins.h"

namespace kestrin::services {

namespace {

// Takes ownership of `error`: the message is copied into the text before the GError is freed, so
// the caller must not touch it afterwards. A null error gives "<what>: unknown error".
std::string take_error(GError* error, std::string_view what) {
  std::string text = fmt::format("{}: {}", what, error ? error->message : "unknown error");
  if (error) g_error_free(error);
  return text;
}

// Holds no state; `reveal` falls back on `open` when no file manager answers over D-Bus.
class GioOpener : public Opener {
 public:
  std::optional<std::string> open(const std::string& uri) override {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
      return take_error(error, "Failed to open " + uri);
    return std::nullopt;
  }

  // Tries the file manager's ShowItems call first and opens the parent folder if that fails. Only
  // a path that cannot become a URI fails before the fallback.
  std::optional<std::string> reveal(const std::filesystem::path& path) override {
    GError* error = nullptr;
    // GLib converts absolute paths only, so a relative one ends here with its error text.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (!uri) return take_error(error, "Failed to reveal " + path.string());
    std::string item(uri);
    g_free(uri);
    // The file manager's own interface selects the item; without one, open its folder.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // A missing session bus is not an error here; it leads to the folder fallback below.
    if (bus) {
      const gchar* items[] = {item.c_str(), nullptr};
      // Blocks the calling thread for up to 5000 ms. The error is not collected, since a null
      // reply is enough to choose the fallback.
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
          "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", items, ""), nullptr,
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      g_object_unref(bus);
      // The reply's content is not read: its arrival means the call succeeded, and it still has to
      // be released.
      if (reply) {
        g_variant_unref(reply);
        return std::nullopt;
      }
    }
    gchar* folder = g_filename_to_uri(path.parent_path().c_str(), nullptr, nullptr);
    if (!folder) return "Failed to reveal " + path.string();
    std::string folder_uri(folder);
    g_free(folder);
    return open(folder_uri);
  }
};

// Connects to libnotify on the first `show`, not on construction. A failed init is tried again at
// the next call.
class LibnotifyNotifier : public Notifier {
 public:
  explicit LibnotifyNotifier(std::string app_name) : app_name_(std::move(app_name)) {}

  std::optional<std::string> show(const Notification& n) override {
    std::lock_guard lock(mu_);  // libnotify keeps global state
    if (!notify_is_initted() && !notify_init(app_name_.c_str()))
      return "Failed to show the notification: no notification service";
    // An empty body or icon is passed as null, which libnotify takes as absent.
    NotifyNotification* note =
        notify_notification_new(n.title.c_str(), n.body.empty() ? nullptr : n.body.c_str(),
                                n.icon.empty() ? nullptr : n.icon.c_str());
    GError* error = nullptr;
    bool ok = notify_notification_show(note, &error);
    // Drops only this process's reference to the object; the error is separate and stays valid for
    // the next line.
    g_object_unref(G_OBJECT(note));
    if (!ok) return take_error(error, "Failed to show the notification");
    return std::nullopt;
  }

 private:
  std::mutex mu_;
  std::string app_name_;
};

// The attribute names must match those passed to the lookup, store and clear calls below. With
// SECRET_SCHEMA_NONE the schema name takes part in matching too, so changing it would hide items
// already stored. Static, so the returned pointer stays valid.
const SecretSchema* schema() {
  static const SecretSchema s = {"app.kestrin.desktop.Secret",
                                 SECRET_SCHEMA_NONE,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

class LibsecretStore : public SecretStore {
 public:
  explicit LibsecretStore(std::string service) : service_(std::move(service)) {}

  // Three outcomes: an error text, an empty optional when no item matches, or the secret.
  std::expected<std::optional<std::string>, std::string> get(const std::string& account) override {
    GError* error = nullptr;
    gchar* secret =
        secret_password_lookup_sync(schema(), nullptr, &error, "service", service_.c_str(),
                                    "account", account.c_str(), nullptr);
    // Checked before the null test, because a failed lookup returns null as well and would
    // otherwise pass for a missing item.
    if (error) return std::unexpected(take_error(error, "Could not read from the keychain"));
    if (!secret) return std::optional<std::string>();
    std::string out(secret);
    // Memory from libsecret goes back through its own free function, after the copy is made.
    secret_password_free(secret);
    return out;
  }

  std::expected<void, std::string> set(const std::string& account,
                                       const std::string& secret) override {
    GError* error = nullptr;
    std::string label = fmt::format("{} ({})", service_, account);
    // Storing under the same service and account replaces the earlier secret. The attribute list
    // is variadic and must end with a null.
    secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                               nullptr, &error, "service", service_.c_str(), "account",
                               account.c_str(), nullptr);
    if (error) return std::unexpected(take_error(error, "Could not write to the keychain"));
    return {};
  }

  std::expected<void, std::string> remove(const std::string& account) override {
    GError* error = nullptr;
    // Returns false without an error when nothing matched, so the result is not tested: removing
    // an absent item succeeds.
    secret_password_clear_sync(schema(), nullptr, &error, "service", service_.c_str(), "account",
                               account.c_str(), nullptr);
    if (error) return std::unexpected(take_error(error, "Could not clear the keychain item"));
    return {};
  }

 private:
  std::string service_;
};

}  // namespace

std::shared_ptr<Opener> system_opener() {
  return std::make_shared<GioOpener>();
}

std::shared_ptr<Notifier> system_notifier(const std::string& app_name) {
  return std::make_shared<LibnotifyNotifier>(app_name);
}

std::shared_ptr<SecretStore> system_secret_store(const std::string& service) {
  return std::make_shared<LibsecretStore>(service);
}

}  // namespace kestrin::services
