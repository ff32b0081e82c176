// The web engine: its folders, the app's own origin served from the asset table, the bridge
// script and the plugins' init scripts in the app's top frame.

#include <libsoup/soup.h>

#include "platform/core/url_text.h"
#include "platform/core/webview_folders.h"
#include "platform/gtk/bridge_script.h"
#include "platform/gtk/host_impl.h"

namespace kestrin::gtk {

void answer_scheme_request(WebKitURISchemeRequest* request, HttpAnswer answer) {
  // WebKit reads the stream after this function has returned, so the body moves to the heap. The
  // GBytes free function deletes it once the last reference is gone.
  auto* body = new Bytes(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<Bytes*>(p); }, body);
  GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  GRef<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes))));
  // The stream holds its own reference. Ours is dropped only after the size has been read from it
  // for the response.
  g_bytes_unref(bytes);
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The page reads the type from the header itself to tell bytes from JSON.
  soup_message_headers_replace(headers, "Content-Type", answer.content_type.c_str());
  // Append keeps repeated names as separate headers, whereas the replace above leaves a single
  // Content-Type.
  for (const auto& [name, value] : answer.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// `app` must be set before this runs, since its init scripts are read without a check. The context
// has to exist before schemes are registered on it, and `scripts` before add_user_script is
// called. The scheme handlers receive a bare `this`.
void GtkHost::Impl::open_web_engine(const AppFolders& folders) {
  auto data = webview_data_folder(folders), cache = webview_cache_folder(folders);
  GRef<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  context.reset(webkit_web_context_new_with_website_data_manager(manager.get()));
  webkit_web_context_set_sandbox_enabled(context.get(), TRUE);
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  webkit_web_context_register_uri_scheme(context.get(), std::string(kAppScheme).c_str(),
                                         on_app_request, this, nullptr);
  webkit_web_context_register_uri_scheme(context.get(), std::string(kIpcScheme).c_str(),
                                         on_ipc_request, this, nullptr);
  auto* security = webkit_web_context_get_security_manager(context.get());
  // Secure: crypto.subtle, IndexedDB and Web Audio need a secure context.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kIpcScheme).c_str());
  // The page and the bridge have different schemes and therefore different origins, so the page's
  // calls are cross-origin requests and WebKit must be told that this scheme takes part in CORS.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(kIpcScheme).c_str());

  settings.reset(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  // Lets a page ask for media capture at all; each request is then decided in
  // on_permission_request.
  webkit_settings_set_enable_media_stream(settings.get(), TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
  // window.open reaches the navigation policy, which hands the URL to the system browser.
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), TRUE);

  scripts.reset(webkit_user_content_manager_new());
  // Scripts run in the order they are added, so the bridge goes in first and is there when a
  // plugin's init script starts.
  add_user_script(bridge_script(), "bridge");
  for (const auto& key : app->init_scripts()) {
    auto source = assets.get(key);
    // A missing script is logged and skipped, and the remaining ones are still installed.
    if (!source) {
      log::error(kLog, "init script {} is not among the embedded assets", key);
      continue;
    }
    add_user_script(std::string_view(reinterpret_cast<const char*>(source->data()), source->size()),
                    key);
  }
}

void GtkHost::Impl::add_user_script(std::string_view source, std::string_view name) {
  // Only the app's own top frame: no other page or frame ever sees the bridge.
  std::string pattern = std::string(kAppOrigin) + "/*";
  const gchar* allow[] = {pattern.c_str(), nullptr};
  // WebKit takes a null-terminated string, which a view into asset bytes need not be, hence the
  // copy. A zero byte inside the source would cut the script short there.
  std::string text(source);
  auto* raw = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  // The manager keeps its own reference, so the local one is released right after.
  webkit_user_content_manager_add_script(scripts.get(), raw);
  webkit_user_script_unref(raw);
  log::debug(kLog, "user script {} installed", name);
}

void GtkHost::Impl::on_app_request(WebKitURISchemeRequest* request, gpointer p) {
  auto* impl = static_cast<Impl*>(p);
  auto path = percent_decode(webkit_uri_scheme_request_get_path(request));
  // A path that cannot be decoded gets an empty 400 answer and never reaches the asset table. A
  // valid one is looked up decoded, so "/a%20b" is asked for as "/a b".
  if (!path) {
    answer_scheme_request(request, HttpAnswer{400, "text/plain; charset=utf-8", {}, {}});
    return;
  }
  AssetAnswer a = impl->assets.answer(*path);
  HttpAnswer h{a.status,
               a.content_type,
               std::move(a.body),
               {{"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-cache"}}};
  // The policy header is sent only when the asset answer carries one; the two headers above go
  // with every asset answer, whatever its status.
  if (a.security_policy) h.headers.emplace_back("Content-Security-Policy", *a.security_policy);
  answer_scheme_request(request, std::move(h));
}

}  // namespace kestrin::gtk
