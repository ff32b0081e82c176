/*
 * Decides what the desktop host lets a page do and shapes what it sends back, as functions over
 * strings and bytes that keep no state between calls. For an IPC request, accept_ipc yields the
 * command name, read_ipc_body turns the name and body into an Invocation, and ipc_answer or
 * ipc_refusal builds the reply. Navigation is judged with the same origin test as IPC. Events go
 * the other way, as the text of one script.
 */
#include "platform/gtk/bridge_rules.h"

#include <algorithm>
#include <cctype>

#include "platform/core/ascii_case.h"
#include "platform/core/bridge_body.h"
#include "platform/gtk/bridge_script.h"

namespace kestrin::gtk {
namespace {

// Empty when there is no colon, so such a text matches no scheme and judge_navigation refuses it.
std::string_view scheme_of(std::string_view uri) {
  auto colon = uri.find(':');
  if (colon == std::string_view::npos) return {};
  return uri.substr(0, colon);
}

std::string json_text(const Json& value) {
  // ASCII-only, and invalid UTF-8 replaced instead of throwing.
  return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

Bytes to_bytes(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

}  // namespace

bool is_app_url(std::string_view uri) {
  // The slash matters: "kestrin-app://localhost.evil/" is another host.
  std::string head = ascii_lower(uri.substr(0, kAppOrigin.size() + 1));
  return head == std::string(kAppOrigin) + "/" || ascii_lower(uri) == kAppOrigin;
}

Navigation judge_navigation(std::string_view uri, bool new_window) {
  // A new window never gets kAllow: even the app's own URL goes on to the scheme test, matches
  // nothing there and is refused.
  if (!new_window && is_app_url(uri)) return Navigation::kAllow;
  std::string scheme = ascii_lower(scheme_of(uri));
  if (!new_window && (uri == "about:blank" || uri == "about:srcdoc")) return Navigation::kAllow;
  if (scheme == "http" || scheme == "https" || scheme == "mailto")
    return Navigation::kOpenExternally;
  return Navigation::kRefuse;
}

std::expected<std::string, std::string> accept_ipc(const IpcRequestHead& head) {
  if (!head.kestrin_window) return std::unexpected("not a Kestrin window");
  if (head.method != "POST") return std::unexpected("only POST is accepted");
  if (!head.origin || ascii_lower(*head.origin) != kAppOrigin)
    return std::unexpected("the caller is not the app's own origin");
  // Checked besides the Origin header, because that speaks for the calling document while page_uri
  // is the main frame's address; both must be the app's own.
  if (!is_app_url(head.page_uri)) return std::unexpected("the window left the app's own origin");
  std::string_view path = head.path;
  if (!path.starts_with('/')) return std::unexpected("malformed command path");
  auto command = percent_decode(path.substr(1));
  // A failed decode and an empty name, as from the path "/", get the same refusal.
  if (!command || command->empty()) return std::unexpected("malformed command path");
  return *command;
}

bool is_raw_body(std::string_view content_type) {
  // A prefix test, so a type followed by parameters still counts as raw.
  return ascii_lower(content_type).starts_with("application/octet-stream");
}

std::string_view uri_query(std::string_view uri) {
  auto q = uri.find('?');
  if (q == std::string_view::npos) return {};
  auto rest = uri.substr(q + 1);
  // Without a '#', find gives npos and substr keeps the whole remainder.
  return rest.substr(0, rest.find('#'));
}

std::expected<Invocation, std::string> read_ipc_body(std::string command,
                                                     std::string_view content_type, Bytes body,
                                                     std::string window, std::string_view query) {
  Invocation inv;
  inv.command = std::move(command);
  inv.window = std::move(window);
  if (is_raw_body(content_type)) {
    // The raw bytes take up the whole body, so the arguments must come from the query; for a JSON
    // body the query is ignored.
    auto args = parse_query_args(query);
    if (!args) return std::unexpected(args.error());
    inv.args = std::move(*args);
    inv.body = std::move(body);
    return inv;
  }
  auto args =
      parse_json_args(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  if (!args) return std::unexpected(args.error());
  inv.args = std::move(*args);
  return inv;
}

HttpAnswer ipc_answer(Response response) {
  HttpAnswer a;
  switch (response.kind()) {
    case Response::Kind::kJson:
      a.content_type = "application/json";
      a.body = to_bytes(json_text(response.value()));
      break;
    case Response::Kind::kBytes:
      a.content_type = "application/octet-stream";
      a.body = response.take_data();
      break;
    case Response::Kind::kError:
      a.status = 400;
      a.content_type = "application/json";
      a.body = to_bytes(json_text(response.value()));
      break;
  }
  a.headers = {{"Access-Control-Allow-Origin", std::string(kAppOrigin)},
               {"Cache-Control", "no-store"}};
  return a;
}

HttpAnswer ipc_refusal(std::string_view reason) {
  HttpAnswer a;
  a.status = 403;
  a.content_type = "text/plain; charset=utf-8";
  a.body = to_bytes(reason);
  a.headers = {{"Cache-Control", "no-store"}};
  return a;
}

std::string event_script(const std::vector<std::pair<std::string, Json>>& events) {
  Json batch = Json::array();
  // Each event becomes a pair in delivery order: one event "x" with payload 1 gives [["x",1]] as
  // the argument.
  for (const auto& [name, payload] : events) batch.push_back(Json::array({name, payload}));
  return std::string(kDeliverFunction) + "(" + json_text(batch) + ")";
}

}  // namespace kestrin::gtk
