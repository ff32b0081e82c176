/*
 * Supplies fake opener, notifier and secret store backends, new on each call;
 * register_headless_build sets stems and files itself.
 */
#include "src/testing/platform_fakes.h"

#include "platform/services/testing/desktop_fakes.h"

namespace kestrin::app::testing {

PlatformBackends fake_platform_backends() {
  using namespace services::testing;
  return {std::make_shared<FakeOpener>(), std::make_shared<FakeNotifier>(),
          std::make_shared<MemorySecretStore>()};
}

}  // namespace kestrin::app::testing
