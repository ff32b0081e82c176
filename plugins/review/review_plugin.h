#pragma once

#include "platform/core/plugin.h"

namespace kestrin::plugins {

// `vantorel-review`: the app store's review prompt. The desktop has none, so `request_review`
// answers {"requested": false} and shows nothing.
Plugin review_plugin();

}  // namespace kestrin::plugins
