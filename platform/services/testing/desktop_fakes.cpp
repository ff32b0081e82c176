/*
 * Record what the desktop would have been asked to do, or keep secrets in a map, so tests can look
 * at it afterwards. Each object guards its lists or map with its own mutex, and the reading
 * methods return copies, so a test can inspect them while other threads still call in.
 */
#include "platform/services/testing/desktop_fakes.h"

namespace kestrin::services::testing {

std::optional<std::string> FakeOpener::open(const std::string& uri) {
  std::lock_guard lock(mu_);
  opened_.push_back(uri);
  return std::nullopt;
}
std::optional<std::string> FakeOpener::reveal(const std::filesystem::path& path) {
  std::lock_guard lock(mu_);
  revealed_.push_back(path);
  return std::nullopt;
}
std::vector<std::string> FakeOpener::opened() const {
  std::lock_guard lock(mu_);
  return opened_;
}
std::vector<std::filesystem::path> FakeOpener::revealed() const {
  std::lock_guard lock(mu_);
  return revealed_;
}

std::optional<std::string> FakeNotifier::show(const Notification& n) {
  std::lock_guard lock(mu_);
  shown_.push_back(n);
  return std::nullopt;
}
std::vector<Notification> FakeNotifier::shown() const {
  std::lock_guard lock(mu_);
  return shown_;
}

std::expected<std::optional<std::string>, std::string> MemorySecretStore::get(
    const std::string& account) {
  std::lock_guard lock(mu_);
  // Fails before the map is looked at, so stored secrets survive and can be read again once fail
  // is cleared.
  if (fail) return std::unexpected("Could not read from the keychain: the keyring is locked");
  auto it = items_.find(account);
  // An unknown account is a success holding an empty optional, distinct from the error above.
  if (it == items_.end()) return std::optional<std::string>();
  return it->second;
}
std::expected<void, std::string> MemorySecretStore::set(const std::string& account,
                                                        const std::string& secret) {
  std::lock_guard lock(mu_);
  if (fail) return std::unexpected("Could not write to the keychain: the keyring is locked");
  items_[account] = secret;
  return {};
}
std::expected<void, std::string> MemorySecretStore::remove(const std::string& account) {
  std::lock_guard lock(mu_);
  if (fail) return std::unexpected("Could not clear the keychain item: the keyring is locked");
  // Erasing an unknown account does nothing and still succeeds.
  items_.erase(account);
  return {};
}

}  // namespace kestrin::services::testing
