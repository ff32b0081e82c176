// The bridge's scheme: a POST from the app's own page, its body read without blocking the main
// thread, the call handed to the App and its answer finished on the main thread.

#include <libsoup/soup.h>

#include "platform/core/bridge_body.h"
#include "platform/gtk/host_impl.h"

namespace kestrin::gtk {

namespace {

constexpr std::size_t kReadChunk = std::size_t(1) << 20;

}  // namespace

struct GtkHost::Impl::BodyRead {
  Impl* impl;
  std::weak_ptr<int> alive;
  GRef<WebKitURISchemeRequest> request;
  GRef<GInputStream> stream;
  std::string command;
  std::string content_type;
  std::string window;
  std::string query;        // a raw body's arguments travel here
  std::size_t limit = 0;    // the most this body may hold
  std::size_t pending = 0;  // bytes asked of the stream by the read in flight
  Bytes data;
};

void GtkHost::Impl::on_ipc_request(WebKitURISchemeRequest* request, gpointer p) {
  auto* impl = static_cast<Impl*>(p);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  Window* w = view ? impl->find(view) : nullptr;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const char* page = w ? webkit_web_view_get_uri(view) : nullptr;
  IpcRequestHead head{method ? method : "",
                      origin ? std::optional<std::string_view>(origin) : std::nullopt,
                      page ? page : "", w != nullptr, webkit_uri_scheme_request_get_path(request)};
  auto command = accept_ipc(head);
  if (!command) {
    log::warn(kLog, "IPC request refused ({}): {}", command.error(),
              webkit_uri_scheme_request_get_uri(request));
    answer_scheme_request(request, ipc_refusal(command.error()));
    return;
  }
  auto* read = new BodyRead{impl,
                            impl->alive,
                            GRef<WebKitURISchemeRequest>(request),
                            {},
                            std::move(*command),
                            "",
                            w->config.label,
                            std::string(uri_query(webkit_uri_scheme_request_get_uri(request))),
                            {}};
  g_object_ref(request);
  const char* type = headers ? soup_message_headers_get_one(headers, "Content-Type") : nullptr;
  read->content_type = type ? type : "";
  // A JSON body has the bridge's limit, raw bytes their command's own.
  read->limit = is_raw_body(read->content_type) && impl->app
                    ? impl->app->raw_body_limit(read->command)
                    : kMaxJsonBody;
  // Refused from the announced length when there is one, before a byte is read.
  const goffset announced = headers ? soup_message_headers_get_content_length(headers) : 0;
  if (announced > 0 && static_cast<std::uint64_t>(announced) > read->limit) {
    std::unique_ptr<BodyRead> owned(read);
    answer_scheme_request(request,
                          ipc_answer(Response::error(body_too_large_message(read->limit))));
    return;
  }
  // The buffer is sized once from the announced length (within the limit, checked above), so a
  // large body is read in place rather than moved at every growth.
  if (announced > 0) read->data.reserve(static_cast<std::size_t>(announced) + 1);
  read->stream.reset(webkit_uri_scheme_request_get_http_body(request));
  if (!read->stream) return impl->dispatch(std::unique_ptr<BodyRead>(read));
  read_more(read);
}

void GtkHost::Impl::read_more(BodyRead* read) {
  std::size_t used = read->data.size();
  if (used > read->limit) {
    std::unique_ptr<BodyRead> owned(read);
    answer_scheme_request(read->request.get(),
                          ipc_answer(Response::error(body_too_large_message(read->limit))));
    return;
  }
  // One byte past the limit is enough to know the body is too large.
  std::size_t want = std::min(kReadChunk, read->limit + 1 - used);
  // Within the buffer sized from the announced length (one byte spare to see the end).
  if (read->data.capacity() > used) want = std::min(want, read->data.capacity() - used);
  read->data.resize(used + want);
  read->pending = want;
  g_input_stream_read_async(
      read->stream.get(), read->data.data() + used, want, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer p) {
        auto* r = static_cast<BodyRead*>(p);
        GError* error = nullptr;
        gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
        std::size_t before = r->data.size() - r->pending;
        if (n < 0 || r->alive.expired()) {
          std::unique_ptr<BodyRead> owned(r);
          if (!r->alive.expired()) {
            log::warn(kLog, "IPC body unreadable: {}", error ? error->message : "?");
            answer_scheme_request(r->request.get(),
                                  ipc_answer(Response::error("the request body was lost")));
          }
          g_clear_error(&error);
          return;
        }
        r->data.resize(before + static_cast<std::size_t>(n));
        if (n == 0) return r->impl->dispatch(std::unique_ptr<BodyRead>(r));
        read_more(r);
      },
      read);
}

void GtkHost::Impl::dispatch(std::unique_ptr<BodyRead> read) {
  auto invocation = read_ipc_body(std::move(read->command), read->content_type,
                                  std::move(read->data), std::move(read->window), read->query);
  std::shared_ptr<WebKitURISchemeRequest> request(
      read->request.release(), [](WebKitURISchemeRequest* r) { g_object_unref(r); });
  if (!invocation) {
    answer_scheme_request(request.get(), ipc_answer(Response::error(invocation.error())));
    return;
  }
  // A body that finished arriving while the program ends: the App is gone already.
  if (!app) {
    answer_scheme_request(request.get(), ipc_answer(Response::error("the program is ending")));
    return;
  }
  MainThread* main_thread = &main;
  std::weak_ptr<int> alive_token = alive;
  app->invoke(std::move(*invocation),
              Responder([request, main_thread, alive_token](Response response) {
                auto answer = std::make_shared<HttpAnswer>(ipc_answer(std::move(response)));
                // WebKit objects are touched only on the main thread; the last reference to
                // the request goes with the posted task, there too.
                auto done = [request, answer, alive_token] {
                  if (!alive_token.expired())
                    answer_scheme_request(request.get(), std::move(*answer));
                };
                if (main_thread->is_current()) {
                  done();
                } else {
                  main_thread->post(std::move(done));
                }
              }));
}

}  // namespace kestrin::gtk
