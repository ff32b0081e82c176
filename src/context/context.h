#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/core/app_context.h"
#include "platform/core/assets.h"
#include "platform/core/permissions.h"

namespace kestrin::app {

// The generated application context: one value compiled into the program.
struct ApplicationContext {
  AppIdentity identity;
  PermissionSet permissions;             // window `main`
  std::shared_ptr<AssetService> assets;  // the embedded interface
};

ApplicationContext build_context();

AppIdentity identity();
// The content security policy of every served page, with the script hashes added.
std::string security_policy(const std::vector<std::string>& script_hashes);

}  // namespace kestrin::app
