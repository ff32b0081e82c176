#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/core/app.h"
#include "platform/core/assets.h"

namespace kestrin::headless {

// How long a client may take; each bound only ends a stuck or hostile connection.
struct HostLimits {
  // From the first byte of a request's head to its end: a client that trickles header lines
  // cannot keep a connection for ever.
  std::chrono::milliseconds head_deadline{10'000};
  // Without a byte of the body arriving.
  std::chrono::milliseconds body_idle{30'000};
  std::size_t max_connections = 256;
  // Event frames waiting for one stream's reader; a reader that falls this far behind is dropped.
  std::size_t max_queued_event_bytes = std::size_t(16) << 20;
};

// Serves the embedded interface and the App's command bridge on a loopback port, so end-to-end
// tests can drive the real core and the real interface in a browser:
//   POST /ipc/<command>  (X-Kestrin-Token)  → 200 JSON | 200 bytes | 400 error value
//   GET  /events?token=…                     → server-sent events
// A wrong token, Host or Origin is refused with 403 and runs nothing. Bodies are refused from
// their length before they are read (413): a JSON body above the bridge's limit, raw bytes above
// the command's own. One thread serves every connection without blocking, so slow clients and
// open event streams hold no thread.
class HeadlessHost {
 public:
  HeadlessHost(App& app, const AssetService& assets, std::string token, HostLimits limits = {});
  // After serve() has returned.
  ~HeadlessHost();

  // Binds 127.0.0.1 on a free port; returns the port (or -1).
  int bind();
  std::string page_url() const;  // http://127.0.0.1:<port>/?token=<token>
  // Serves until stop(); returns false when serving failed.
  bool serve();
  // Answers calls still waiting with "the program is ending", closes every connection and ends
  // serve(). Safe from any thread, more than once.
  void stop();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// A fresh random token (32 hex digits).
std::string random_token();

}  // namespace kestrin::headless
