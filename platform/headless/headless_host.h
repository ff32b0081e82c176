#pragma once

#include <memory>
#include <string>

#include "platform/core/app.h"
#include "platform/core/assets.h"

namespace kestrin::headless {

// Serves the embedded interface and the App's command bridge on a loopback port, so end-to-end
// tests can drive the real core and the real interface in a browser:
//   POST /ipc/<command>  (X-Kestrin-Token)  → 200 JSON | 200 bytes | 400 error value
//   GET  /events?token=…                     → server-sent events
// A wrong token, Host or Origin is refused with 403 and runs nothing.
class HeadlessHost {
 public:
  HeadlessHost(App& app, const AssetService& assets, std::string token);
  ~HeadlessHost();

  // Binds 127.0.0.1 on a free port; returns the port (or -1).
  int bind();
  std::string page_url() const;  // http://127.0.0.1:<port>/?token=<token>
  // Serves until stop(); returns false when serving failed.
  bool serve();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A fresh random token (32 hex digits).
std::string random_token();

}  // namespace kestrin::headless
