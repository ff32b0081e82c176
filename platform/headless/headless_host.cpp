#include "platform/headless/headless_host.h"

#include <httplib.h>
#include <openssl/rand.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <set>

#include "platform/core/encoding.h"

namespace kestrin::headless {

std::string random_token() {
  std::uint8_t raw[16];
  if (RAND_bytes(raw, sizeof raw) != 1) throw std::runtime_error("no randomness for the token");
  return to_hex(raw);
}

namespace {

struct EventClient {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> queue;
  bool closed = false;
};

// Text the page can always read: a string that is not UTF-8 (a file name, a device name) is
// carried with replacement characters instead of failing the answer or the emitting thread.
std::string json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Calls waiting for their answer; stop() wakes them all, so a call whose command can no longer
// run (the main loop has ended) cannot hold the server's shutdown for ever.
struct Calls {
  std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
};

void set_error(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text, "text/plain; charset=utf-8");
}

}  // namespace

struct HeadlessHost::Impl {
  App& app;
  const AssetService& assets;
  std::string token;
  httplib::Server server;
  int port = -1;
  int sink_id = 0;

  std::mutex clients_mu;
  std::set<std::shared_ptr<EventClient>> clients;
  std::shared_ptr<Calls> calls = std::make_shared<Calls>();

  Impl(App& a, const AssetService& s, std::string t) : app(a), assets(s), token(std::move(t)) {}

  std::string own_host() const { return "127.0.0.1:" + std::to_string(port); }

  // DNS rebinding and cross-site requests: only our own Host and Origin get in.
  bool trusted(const httplib::Request& req) const {
    if (req.get_header_value("Host") != own_host()) return false;
    if (req.has_header("Origin") && req.get_header_value("Origin") != "http://" + own_host())
      return false;
    return true;
  }

  void broadcast(const std::string& name, const Json& payload) {
    std::string frame = "event: " + name + "\ndata: " + json_text(payload) + "\n\n";
    std::lock_guard lock(clients_mu);
    for (const auto& c : clients) {
      std::lock_guard cl(c->mu);
      c->queue.push_back(frame);
      c->cv.notify_one();
    }
  }

  void close_clients() {
    {
      std::lock_guard lock(calls->mu);
      calls->stopping = true;
    }
    calls->cv.notify_all();
    std::lock_guard lock(clients_mu);
    for (const auto& c : clients) {
      std::lock_guard cl(c->mu);
      c->closed = true;
      c->cv.notify_one();
    }
  }

  void handle_ipc(const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("X-Kestrin-Token") != token) return set_error(res, 403, "forbidden");
    Invocation inv;
    inv.command = req.matches[1];
    std::string type = req.get_header_value("Content-Type");
    if (type.starts_with("application/octet-stream")) {
      inv.body = Bytes(req.body.begin(), req.body.end());
    } else if (!req.body.empty()) {
      auto parsed = Json::parse(req.body, nullptr, false);
      if (parsed.is_discarded() || !parsed.is_object()) {
        res.status = 400;
        res.set_content(json_text("the request body is not a JSON object"), "application/json");
        return;
      }
      inv.args = std::move(parsed);
    }
    auto answer = std::make_shared<std::optional<Response>>();
    auto state = calls;
    {
      std::lock_guard lock(state->mu);
      if (state->stopping) {
        res.status = 400;
        res.set_content(json_text("the program is ending"), "application/json");
        return;
      }
    }
    app.invoke(std::move(inv), Responder([state, answer](Response r) {
                 {
                   std::lock_guard lock(state->mu);
                   *answer = std::move(r);
                 }
                 state->cv.notify_all();
               }));
    std::unique_lock lock(state->mu);
    state->cv.wait(lock, [&] { return answer->has_value() || state->stopping; });
    if (!answer->has_value()) {
      res.status = 400;
      res.set_content(json_text("the program is ending"), "application/json");
      return;
    }
    Response r = std::move(**answer);
    lock.unlock();
    switch (r.kind()) {
      case Response::Kind::kJson:
        res.set_content(json_text(r.value()), "application/json");
        break;
      case Response::Kind::kBytes: {
        const Bytes& b = r.data();
        res.set_content(std::string(b.begin(), b.end()), "application/octet-stream");
        break;
      }
      case Response::Kind::kError:
        res.status = 400;
        res.set_content(json_text(r.value()), "application/json");
        break;
    }
  }

  void handle_events(const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("token") != token) return set_error(res, 403, "forbidden");
    auto client = std::make_shared<EventClient>();
    client->queue.push_back(": connected\n\n");
    {
      std::lock_guard lock(clients_mu);
      clients.insert(client);
    }
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream",
        [client](std::size_t, httplib::DataSink& sink) {
          std::deque<std::string> out;
          {
            std::unique_lock lock(client->mu);
            client->cv.wait_for(lock, std::chrono::seconds(10),
                                [&] { return client->closed || !client->queue.empty(); });
            if (client->closed) {
              sink.done();
              return true;
            }
            out.swap(client->queue);
          }
          if (out.empty()) out.push_back(": keep-alive\n\n");
          for (const auto& frame : out) {
            if (!sink.write(frame.data(), frame.size())) return false;
          }
          return true;
        },
        [this, client](bool) {
          std::lock_guard lock(clients_mu);
          clients.erase(client);
        });
  }

  void handle_asset(const httplib::Request& req, httplib::Response& res) {
    AssetAnswer a = assets.answer(req.path);
    res.status = a.status;
    std::string body(a.body.begin(), a.body.end());
    if (a.security_policy) {
      res.set_header("Content-Security-Policy", *a.security_policy);
      body = with_init_scripts(std::move(body));
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(body, a.content_type);
  }

  // Plugins' init scripts run before the page's own scripts, as the desktop host's user
  // scripts do: classic scripts at the top of <head>.
  std::string with_init_scripts(std::string html) const {
    auto scripts = app.init_scripts();
    if (scripts.empty()) return html;
    std::string tags;
    for (const auto& key : scripts) tags += "<script src=\"" + key + "\"></script>";
    auto head = html.find("<head>");
    if (head == std::string::npos) return tags + html;
    return html.insert(head + 6, tags);
  }
};

HeadlessHost::HeadlessHost(App& app, const AssetService& assets, std::string token)
    : impl_(std::make_unique<Impl>(app, assets, std::move(token))) {
  auto& s = impl_->server;
  auto* impl = impl_.get();
  s.new_task_queue = [] { return new httplib::ThreadPool(32); };
  s.set_payload_max_length(std::size_t(1) << 30);
  s.set_pre_routing_handler([impl](const httplib::Request& req, httplib::Response& res) {
    if (impl->trusted(req)) return httplib::Server::HandlerResponse::Unhandled;
    set_error(res, 403, "forbidden");
    return httplib::Server::HandlerResponse::Handled;
  });
  s.Post(R"(/ipc/(.+))", [impl](const auto& req, auto& res) { impl->handle_ipc(req, res); });
  s.Get("/events", [impl](const auto& req, auto& res) { impl->handle_events(req, res); });
  s.Get(R"(/.*)", [impl](const auto& req, auto& res) { impl->handle_asset(req, res); });
  impl_->sink_id = app.context().events().add_sink(
      [impl](const std::string&, const std::string& name, const Json& payload) {
        impl->broadcast(name, payload);
      });
}

HeadlessHost::~HeadlessHost() {
  impl_->app.context().events().remove_sink(impl_->sink_id);
  stop();
}

int HeadlessHost::bind() {
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  return impl_->port;
}

std::string HeadlessHost::page_url() const {
  return "http://" + impl_->own_host() + "/?token=" + impl_->token;
}

bool HeadlessHost::serve() {
  return impl_->server.listen_after_bind();
}

void HeadlessHost::stop() {
  impl_->close_clients();
  impl_->server.stop();
}

}  // namespace kestrin::headless
