#pragma once

#include "platform/core/plugin.h"

namespace kestrin::plugins {

// `vantorel-insets`: safe-area insets of phones and tablets. No commands; on the desktop its
// page-load hook has nothing to apply.
Plugin insets_plugin();

}  // namespace kestrin::plugins
