#pragma once

#include <memory>

#include "platform/core/app.h"

namespace kestrin::services {
class Opener;
class Notifier;
class SecretStore;
}  // namespace kestrin::services

namespace kestrin::stems {
struct Env;
}
namespace kestrin::fs {
class Fs;
}

namespace kestrin::app {

// The desktop facilities behind the platform plugins: the real ones (null members: each plugin
// builds its real backend), or the fakes of test hosts (src/testing/platform_fakes.h).
struct PlatformBackends {
  std::shared_ptr<services::Opener> opener;
  std::shared_ptr<services::Notifier> notifier;
  std::shared_ptr<services::SecretStore> secrets;
  // What the page's file writes go through; null: the real file system.
  std::shared_ptr<fs::Fs> files;
  // What the stem commands run against; null: the system's, with the compiled-in catalogue.
  std::shared_ptr<const stems::Env> stems;
};

// Registers every plugin and the application command table in the fixed start-up order. Both
// hosts call this, so the headless host runs exactly the desktop program's App.
void register_plugins(Builder& builder);
void register_plugins(Builder& builder, const PlatformBackends& backends);

}  // namespace kestrin::app
