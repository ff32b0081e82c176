#pragma once

// What every EP-2350 operation works with; each piece is a seam for tests.

#include <unistd.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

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
  // Refuses a change while a run on the mic with this pairing id is unfinished; unset while no
  // run store exists, since nothing can then be unfinished.
  std::function<std::expected<void, std::string>(std::string_view pairing_id)>
      ensure_no_unfinished_run;
};

}  // namespace kestrin::ep2350
