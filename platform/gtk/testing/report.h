#pragma once

#include "platform/core/json.h"

namespace kestrin::gtk::testing {

// Writes one JSON line to standard output: the test build's report channel.
void report(const Json& line);

}  // namespace kestrin::gtk::testing
