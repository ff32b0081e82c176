#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/invocation.h"
#include "platform/core/json.h"
#include "platform/core/response.h"
#include "platform/core/url_text.h"

// What the desktop host accepts and answers, apart from WebKit: the app's own origin, the IPC
// scheme's requests and answers, navigation, and the scripts that carry events into the page.
namespace kestrin::gtk {

inline constexpr std::string_view kAppScheme = "kestrin-app";
inline constexpr std::string_view kIpcScheme = "kestrin-ipc";
inline constexpr std::string_view kAppOrigin = "kestrin-app://localhost";
inline constexpr std::string_view kIpcBase = "kestrin-ipc://localhost/";

// True for a URL on the app's own origin ("kestrin-app://localhost/…").
bool is_app_url(std::string_view uri);

enum class Navigation {
  kAllow,           // stays in the window
  kOpenExternally,  // handed to the system browser; the window stays where it is
  kRefuse,          // neither (file:, javascript:, unknown schemes)
};
// new_window: the page asked for a new window (target=_blank, window.open).
Navigation judge_navigation(std::string_view uri, bool new_window);

// The parts of one IPC request the host checks before anything runs.
struct IpcRequestHead {
  std::string_view method;
  std::optional<std::string_view> origin;  // the Origin header
  std::string_view page_uri;               // the main frame's URL of the asking webview
  bool kestrin_window = false;             // the webview belongs to a window of ours
  std::string_view path;                   // the request path, still percent-encoded
};

// The command named by the request, or why the request is refused (nothing runs then).
std::expected<std::string, std::string> accept_ipc(const IpcRequestHead& head);

// Whether the body is raw bytes (application/octet-stream) rather than JSON arguments.
bool is_raw_body(std::string_view content_type);

// Builds the invocation from the body: raw bytes for application/octet-stream, with their named
// arguments from the URL's query (`args`), else a JSON object (an empty body is an empty object)
// read with the bridge's depth and size limits (bridge_body.h). Fails with the error value the
// page receives.
std::expected<Invocation, std::string> read_ipc_body(std::string command,
                                                     std::string_view content_type, Bytes body,
                                                     std::string window,
                                                     std::string_view query = {});

// The query of a request URI (after '?', before any '#'); empty when there is none.
std::string_view uri_query(std::string_view uri);

struct HttpAnswer {
  int status = 200;
  std::string content_type;
  Bytes body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// 200 JSON, 200 bytes, or 400 with the error value as JSON; every answer carries the CORS
// header for the app's own origin, since the page calls across schemes.
HttpAnswer ipc_answer(Response response);
// A refused request: 403, no CORS header, so no other origin can read even the refusal.
HttpAnswer ipc_refusal(std::string_view reason);

// One script that hands a batch of events to the page's subscribers and evaluates to the number
// of handlers called. Payloads are embedded as ASCII-only JSON, so no text can break out.
std::string event_script(const std::vector<std::pair<std::string, Json>>& events);

}  // namespace kestrin::gtk
