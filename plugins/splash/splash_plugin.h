#pragma once

#include "platform/core/plugin.h"

namespace kestrin::plugins {

// `vantorel-splash`: the native splash hand-over of phones and tablets. `ready` (the page's first
// frame is painted) answers null; the desktop has no native splash to take down.
Plugin splash_plugin();

}  // namespace kestrin::plugins
