#pragma once

// The EP-2350 application commands (snake_case, always allowed). Each reads its arguments on
// the calling thread, so a bad argument is refused at once, then runs on the EP-2350 worker: one
// command at a time, never on the window's thread.

#include <memory>
#include <vector>

#include "platform/core/command.h"
#include "src/ep2350/env.h"
#include "src/ep2350/worker.h"

namespace kestrin::ep2350 {

struct Service {
  explicit Service(Env e) : env(std::move(e)) {}
  Env env;
  Worker worker;  // declared last: it stops before the env it runs against goes
};

std::vector<Command> commands(std::shared_ptr<Service> service);

// The real file system, the Linux volume layer and UDisks2, the system clock.
Env system_env(std::shared_ptr<volumes::VolumeSystem> volumes,
               std::shared_ptr<volumes::Ejector> ejector);

}  // namespace kestrin::ep2350
