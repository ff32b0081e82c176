#pragma once

// What every EP-2350 operation works with; each piece is a seam for tests.

#include <unistd.h>

#include <cstdint>
#include <memory>

#include "platform/core/clock.h"
#include "platform/core/fs/fs.h"
#include "platform/volumes/volume_system.h"

namespace kestrin::ep2350 {

class WriteKeys;

struct Env {
  std::shared_ptr<fs::Fs> fs;
  std::shared_ptr<volumes::VolumeSystem> volumes;
  std::shared_ptr<volumes::Ejector> ejector;
  std::shared_ptr<Clock> clock;
  std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
  std::shared_ptr<WriteKeys> keys;  // the process's write keys unless a test gives its own
};

}  // namespace kestrin::ep2350
