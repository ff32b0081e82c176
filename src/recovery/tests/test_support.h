#pragma once

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/log.h"
#include "platform/core/testing/log_capture.h"
#include "platform/core/testing/temp_dir.h"

namespace kestrin::recovery::testing {

using kestrin::testing::LogCapture;
using kestrin::testing::slurp;
using kestrin::testing::spit;
using kestrin::testing::TempDir;

}  // namespace kestrin::recovery::testing
