#pragma once

// Platform plugins that reach the desktop: the link opener (GIO), notifications (libnotify),
// native dialogs (through the Host), the keychain (libsecret) and deep links. Each desktop
// facility sits behind a small interface with a fake (testing/desktop_fakes.h), so tests and test
// hosts never touch the real desktop.

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/plugin.h"

namespace kestrin::services {

// ---- opener -----------------------------------------------------------------------------------

class Opener {
 public:
  virtual ~Opener() = default;
  // Opens a URI (https:, mailto:, file:) with the user's default handler; the error text, or
  // nullopt when it was handed over.
  virtual std::optional<std::string> open(const std::string& uri) = 0;
  // Shows the item selected in the file manager.
  virtual std::optional<std::string> reveal(const std::filesystem::path& path) = 0;
};
std::shared_ptr<Opener> system_opener();

// `plugin:opener|open_url` {url, with?}, `open_path` {path, with?} (each within its command
// scope), `reveal_item_in_dir` {path}.
Plugin opener_plugin(std::shared_ptr<Opener> opener = nullptr);

// ---- notifications ----------------------------------------------------------------------------

struct Notification {
  std::string title;
  std::string body;
  std::string icon;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual std::optional<std::string> show(const Notification& n) = 0;
};
std::shared_ptr<Notifier> system_notifier(const std::string& app_name);

// `plugin:notification|…`: notify/show {options: {title, body?, icon?}}, batch
// {notifications}, permission queries (always granted on the desktop) and the phone-only
// commands, which answer empty values.
Plugin notification_plugin(std::shared_ptr<Notifier> notifier = nullptr);

// ---- dialogs ----------------------------------------------------------------------------------

// `plugin:dialog|message` {message, title?, kind?, okButtonLabel?, cancelButtonLabel?} → bool;
// `open` {options: {title?, filters?, multiple?, directory?, recursive?, defaultPath?}} and
// `save` {options: {title?, filters?, defaultPath?}} → null, a path, or paths. Picked paths
// become reachable by the fs plugin for the rest of the run.
Plugin dialog_plugin();

// ---- keychain ---------------------------------------------------------------------------------

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual std::expected<std::optional<std::string>, std::string> get(
      const std::string& account) = 0;
  virtual std::expected<void, std::string> set(const std::string& account,
                                               const std::string& secret) = 0;
  virtual std::expected<void, std::string> remove(const std::string& account) = 0;
};
// Items of the user's default keyring, attributes service = `service` and the account.
std::shared_ptr<SecretStore> system_secret_store(const std::string& service);

// `plugin:keychain|get` {account} → string | null, `set` {account, secret}, `delete` {account}.
Plugin keychain_plugin(std::shared_ptr<SecretStore> store = nullptr);

// ---- deep links -------------------------------------------------------------------------------

// `plugin:deep-link|get_current` → the links of `schemes` among this launch's arguments, or null.
// `register`, `unregister` and `is_registered` exist for the permission table; the scheme is
// registered by the installed .desktop file.
Plugin deep_link_plugin(std::vector<std::string> schemes,
                        std::optional<std::vector<std::string>> launch_args = std::nullopt);

}  // namespace kestrin::services
