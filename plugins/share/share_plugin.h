#pragma once

#include <memory>
#include <string>

#include "platform/core/plugin.h"

namespace kestrin::plugins {

// A platform share sheet (phones and tablets). The desktop has none.
class ShareSheet {
 public:
  virtual ~ShareSheet() = default;
  // Shows the sheet for one file; true when the user completed the share.
  virtual bool share(const std::string& filename, const std::string& data_base64,
                     const std::string& mime_type) = 0;
};

// `ks-share` with `share_file`: without a sheet it answers "Not supported on this platform".
Plugin share_plugin(std::shared_ptr<ShareSheet> sheet = nullptr);

}  // namespace kestrin::plugins
