#pragma once

// What every EP-2350 operation works with; each piece is a seam for tests.

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/core/fs/fs.h"
#include "platform/volumes/volume_system.h"

namespace kestrin::ep2350 {

class WriteKeys;

using WallClock = std::function<std::chrono::system_clock::time_point()>;

struct Env {
  std::shared_ptr<fs::Fs> fs;
  std::shared_ptr<volumes::VolumeSystem> volumes;
  std::shared_ptr<volumes::Ejector> ejector;
  WallClock wall;
  std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
  std::shared_ptr<WriteKeys> keys;  // the process's write keys unless a test gives its own
};

}  // namespace kestrin::ep2350
