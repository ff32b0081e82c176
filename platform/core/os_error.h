#pragma once

#include <string>

namespace kestrin {

// "No such file or directory (os error 2)": the system's message for an errno and its number,
// the one form every error text that names an OS failure uses (the interface reads the number).
std::string os_error_text(int code);

}  // namespace kestrin
