/*
 * One static lock spans write and flush, so concurrent callers' lines do not interleave.
 */
#include "inference/console.h"

#include <iostream>
#include <mutex>

namespace stemnet {

void console_write(std::string_view line) {
  static std::mutex m;
  std::lock_guard lock(m);
  std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
  std::cout.flush();
}

}  // namespace stemnet
