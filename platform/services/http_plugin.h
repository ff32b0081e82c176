#pragma once

// `plugin:http|…`: the page's HTTP client (libcurl, TLS verified). Every URL, including each
// redirect target, is checked against the window's URL scope before any connection is made.
// Cookies are shared by all requests and kept in the app cache folder (`cookies.txt`, saved at
// exit; session cookies are not kept).
//
//   fetch {clientConfig: {method, url, headers: [[name, value]], data?: bytes, maxRedirections?,
//          connectTimeout? (ms), maxBodyBytes?}}     → rid of the request; the request body is
//                                                       the raw body of the call (or `data`)
//   fetch_send {rid}                                  → {status, statusText, url, headers, rid}
//                                                       as soon as the reply's head is in
//   fetch_read_body {rid}                             → the next piece of the body (raw bytes, at
//                                                       most 4 MiB); empty at its end
//   fetch_cancel {rid}, fetch_cancel_body {rid}       → null
// The body streams in behind the head, at most 8 MiB held ahead of the reader. A body over
// `maxBodyBytes` (64 MiB when not given), declared or counted, stops the transfer at once and
// fails the read with "the response body is larger than N bytes".

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/plugin.h"
#include "platform/core/response.h"
#include "platform/services/scopes.h"

namespace kestrin::services {

struct HttpRequest {
  std::string method = "GET";
  Url url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<Bytes> body;
  int max_redirections = 10;
  std::optional<long> connect_timeout_ms;
};

struct HttpResponse {
  long status = 0;
  std::string status_text;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  Bytes body;
};

// What a streamed transfer hands its caller as the reply arrives (on the transfer's thread).
class HttpSink {
 public:
  virtual ~HttpSink() = default;
  // The final reply's head (after the redirects followed), `body` still empty; false: the body is
  // not wanted and the transfer stops.
  virtual bool on_head(HttpResponse& head) = 0;
  // The next piece of the body, which may wait for the caller to take what it holds; false stops
  // the transfer.
  virtual bool on_data(const std::uint8_t* data, std::size_t size) = 0;
};

// The largest request body `fetch` takes (an upload of up to 25 MB, with room to spare).
inline constexpr std::size_t kMaxFetchUpload = std::size_t(32) << 20;
// The cap on a reply's body when the call names none.
inline constexpr std::uint64_t kDefaultMaxBody = std::uint64_t(64) << 20;
// "the response body is larger than {cap} bytes"
std::string body_over_cap(std::uint64_t cap);

// One client per app: the shared cookie store and connection caches.
class HttpClient {
 public:
  explicit HttpClient(std::filesystem::path cookie_jar);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Performs the request, following redirects that `scope` allows, and hands the final head and
  // then the body to `sink` as they arrive. Throws with the message the page receives: a scope
  // refusal, "Request cancelled", or the transfer's failure (after the head too). A transfer
  // the sink stopped returns normally.
  void stream(HttpRequest request, const UrlScope& scope, const std::atomic<bool>& cancelled,
              HttpSink& sink);
  // The same, the whole reply gathered.
  HttpResponse perform(HttpRequest request, const UrlScope& scope,
                       const std::atomic<bool>& cancelled);

  void save_cookies();
  const std::filesystem::path& cookie_jar() const { return jar_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::filesystem::path jar_;
};

std::string scope_refusal(std::string_view url);  // "url not allowed on the configured scope: …"

Plugin http_plugin();

}  // namespace kestrin::services
