#include "platform/core/os_error.h"

#include <cstring>

#include <fmt/format.h>

namespace kestrin {

std::string os_error_text(int err) {
  char buf[256];
  // GNU strerror_r returns the message, which may or may not be `buf`.
  const char* text = strerror_r(err, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, err);
}

std::string os_error_text(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    return os_error_text(ec.value());
  return ec.message();
}

}  // namespace kestrin
