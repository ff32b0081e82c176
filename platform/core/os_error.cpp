/*
 * Formats an errno through the strerror_r that returns its text, perhaps outside buf.
 */
#include "platform/core/os_error.h"

#include <string.h>

namespace kestrin {

std::string os_error_text(int code) {
  char buf[256];
  const char* s = strerror_r(code, buf, sizeof buf);
  return std::string(s) + " (os error " + std::to_string(code) + ")";
}

}  // namespace kestrin
