#pragma once

// `plugin:http|…`: the page's HTTP client (libcurl, TLS verified). Every URL, including each
// redirect target, is checked against the window's URL scope before any connection is made.
// Cookies are shared by all requests and kept in the app cache folder (`cookies.txt`, saved at
// exit; session cookies are not kept).
//
//   fetch {clientConfig: {method, url, headers: [[name, value]], data?: bytes, maxRedirections?,
//          connectTimeout? (ms)}}                    → rid of the request
//   fetch_send {rid}                                  → {status, statusText, url, headers, rid}
//   fetch_read_body {rid}                             → the body (raw bytes)
//   fetch_cancel {rid}, fetch_cancel_body {rid}       → null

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

// One client per app: the shared cookie store and connection caches.
class HttpClient {
 public:
  explicit HttpClient(std::filesystem::path cookie_jar);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Performs the request, following redirects that `scope` allows. Throws with the message the
  // page receives: a scope refusal, "Request cancelled", or the transfer's failure.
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
