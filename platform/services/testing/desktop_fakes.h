#pragma once

// In-memory stand-ins for the desktop facilities: nothing opens a browser, shows a notification
// or touches the user's keyring. For tests and test builds only.

#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/services/desktop_plugins.h"

namespace kestrin::services::testing {

class FakeOpener : public Opener {
 public:
  std::optional<std::string> open(const std::string& uri) override;
  std::optional<std::string> reveal(const std::filesystem::path& path) override;
  std::vector<std::string> opened() const;
  std::vector<std::filesystem::path> revealed() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> opened_;
  std::vector<std::filesystem::path> revealed_;
};

class FakeNotifier : public Notifier {
 public:
  std::optional<std::string> show(const Notification& n) override;
  std::vector<Notification> shown() const;

 private:
  mutable std::mutex mu_;
  std::vector<Notification> shown_;
};

class MemorySecretStore : public SecretStore {
 public:
  std::expected<std::optional<std::string>, std::string> get(const std::string& account) override;
  std::expected<void, std::string> set(const std::string& account,
                                       const std::string& secret) override;
  std::expected<void, std::string> remove(const std::string& account) override;
  bool fail = false;  // every call fails, as a locked or missing keyring does

 private:
  std::mutex mu_;
  std::map<std::string, std::string> items_;
};

}  // namespace kestrin::services::testing
