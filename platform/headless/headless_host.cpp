#include "platform/headless/headless_host.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <charconv>
#include <deque>
#include <optional>
#include <set>

#include "platform/core/ascii_case.h"
#include "platform/core/bridge_body.h"
#include "platform/core/encoding.h"
#include "platform/core/log.h"
#include "platform/core/url_text.h"

namespace kestrin::headless {

std::string random_token() {
  std::uint8_t raw[16];
  if (RAND_bytes(raw, sizeof raw) != 1) throw std::runtime_error("no randomness for the token");
  return to_hex(raw);
}

namespace {

using asio::ip::tcp;

constexpr std::size_t kMaxHead = 16 * 1024;
constexpr auto kKeepAliveComment = std::chrono::seconds(10);
constexpr auto kIdle = std::chrono::seconds(60);
constexpr auto kStopGrace = std::chrono::seconds(2);

// Text the page can always read: a string that is not UTF-8 (a file name, a device name) is
// carried with replacement characters instead of failing the answer or the emitting thread.
std::string json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string_view reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 431:
      return "Request Header Fields Too Large";
    default:
      return "Unknown";
  }
}

struct Head {
  std::string method, target, version;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case

  std::optional<std::string_view> get(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (n == name) return v;
    return std::nullopt;
  }
  // Whether every field of that name holds `value`: a second Host or Origin field must not slip
  // past a check that reads only the first.
  bool all_equal(std::string_view name, std::string_view value) const {
    for (const auto& [n, v] : headers)
      if (n == name && v != value) return false;
    return true;
  }
};

std::optional<Head> parse_head(std::string_view text) {
  Head h;
  auto eol = text.find("\r\n");
  std::string_view line = text.substr(0, eol);
  auto s1 = line.find(' ');
  auto s2 = s1 == std::string_view::npos ? s1 : line.find(' ', s1 + 1);
  if (s2 == std::string_view::npos) return std::nullopt;
  h.method = line.substr(0, s1);
  h.target = line.substr(s1 + 1, s2 - s1 - 1);
  h.version = line.substr(s2 + 1);
  if (!h.version.starts_with("HTTP/1.") || h.target.empty() || h.target[0] != '/')
    return std::nullopt;
  while (eol != std::string_view::npos) {
    std::size_t start = eol + 2;
    eol = text.find("\r\n", start);
    line = text.substr(start, eol == std::string_view::npos ? std::string_view::npos : eol - start);
    if (line.empty()) continue;
    auto colon = line.find(':');
    // Folded lines and nameless fields are how requests are smuggled past a parser: refused.
    if (colon == std::string_view::npos || colon == 0 || line[0] == ' ' || line[0] == '\t')
      return std::nullopt;
    h.headers.emplace_back(ascii_lower(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return h;
}

std::optional<std::string> query_param(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    auto eq = pair.find('=');
    if (pair.substr(0, eq) == key) {
      if (eq == std::string_view::npos) return std::string();
      return percent_decode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

}  // namespace

struct HeadlessHost::Impl : std::enable_shared_from_this<HeadlessHost::Impl> {
  class Conn;

  App& app;
  const AssetService& assets;
  std::string token;
  HostLimits limits;
  // Shared with the answers of running commands, which may outlive the host: posting to an
  // io_context nobody runs any more does nothing.
  std::shared_ptr<asio::io_context> io = std::make_shared<asio::io_context>();
  tcp::acceptor acceptor{*io};
  asio::steady_timer stop_timer{*io};
  int port = -1;
  int sink_id = 0;
  // Touched only on the serving thread.
  bool stopping = false;
  std::set<std::shared_ptr<Conn>> conns;
  std::set<std::shared_ptr<Conn>> streams;

  Impl(App& a, const AssetService& s, std::string t, HostLimits l)
      : app(a), assets(s), token(std::move(t)), limits(l) {}

  std::string own_host() const { return "127.0.0.1:" + std::to_string(port); }

  void accept();
  void stop();
  void broadcast(std::string frame);
  void forget(const std::shared_ptr<Conn>& c) {
    conns.erase(c);
    streams.erase(c);
    if (stopping && conns.empty()) stop_timer.cancel();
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

// One client connection: requests one after another (keep-alive), or one event stream.
class HeadlessHost::Impl::Conn : public std::enable_shared_from_this<Conn> {
 public:
  Conn(Impl& host, tcp::socket socket)
      : host_(host), socket_(std::move(socket)), timer_(socket_.get_executor()) {}

  void start() { read_head(); }

  // The host stops: a call still running is answered now, everything else just closed.
  void shutdown() {
    if (waiting_) {
      waiting_ = false;
      keep_alive_ = false;
      respond(400, "application/json", json_text("the program is ending"));
    } else if (!writing_) {
      close();
    }
  }

  // A reader that stopped reading is dropped once what waits for it passes the byte limit: a
  // count of frames would let a few large ones hold any amount of memory.
  void send_event(const std::string& frame) {
    if (!stream_ || closed_) return;
    if (queued_bytes_ + frame.size() > host_.limits.max_queued_event_bytes) return close();
    queued_bytes_ += frame.size();
    out_.push_back(frame);
    if (!writing_) write_next();
  }

 private:
  // ---- timers: one at a time; a stale expiry is told apart by its generation ----
  void arm(std::chrono::steady_clock::duration after) {
    const unsigned gen = ++generation_;
    timer_.expires_after(after);
    timer_.async_wait([self = shared_from_this(), gen](const asio::error_code& ec) {
      if (!ec && gen == self->generation_) self->on_timer();
    });
  }
  void disarm() {
    ++generation_;
    timer_.cancel();
  }
  void on_timer() {
    if (stream_) {
      send_event(": keep-alive\n\n");
      arm(kKeepAliveComment);
    } else {
      close();  // a head or body that does not arrive in time, or an idle connection
    }
  }

  // ---- requests ----
  void read_head() {
    if (closed_) return;
    auto end = buf_.find("\r\n\r\n");
    if (end != std::string::npos) return on_head(end);
    if (buf_.size() > kMaxHead) {
      keep_alive_ = false;
      return respond(431, "text/plain; charset=utf-8", "request head too large");
    }
    // The deadline runs from the first byte of the head, so trickling lines cannot hold it.
    if (!buf_.empty() && !head_started_) {
      head_started_ = true;
      arm(host_.limits.head_deadline);
    } else if (buf_.empty()) {
      arm(kIdle);
    }
    socket_.async_read_some(asio::buffer(chunk_),
                            [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
                              if (ec) return self->close();
                              self->buf_.append(self->chunk_.data(), n);
                              self->read_head();
                            });
  }

  void on_head(std::size_t end) {
    disarm();
    head_started_ = false;
    auto head = parse_head(std::string_view(buf_).substr(0, end + 2));
    buf_.erase(0, end + 4);
    keep_alive_ = false;  // until the request is known to be well-formed and its body read
    if (!head) return respond(400, "text/plain; charset=utf-8", "malformed request");
    head_ = std::move(*head);
    const auto connection = ascii_lower(head_.get("connection").value_or(""));
    const bool wants_keep_alive =
        head_.version == "HTTP/1.1" && connection.find("close") == std::string::npos;

    // DNS rebinding and cross-site requests: only our own Host and Origin get in.
    if (!head_.get("host") || !head_.all_equal("host", host_.own_host()) ||
        !head_.all_equal("origin", "http://" + host_.own_host()) ||
        !head_.all_equal("x-kestrin-token", host_.token))
      return respond(403, "text/plain; charset=utf-8", "forbidden");

    std::string_view target = head_.target;
    auto q = target.find('?');
    std::string_view path = target.substr(0, q);
    std::string_view query = q == std::string_view::npos ? "" : target.substr(q + 1);
    if (head_.method == "POST" && path.starts_with("/ipc/")) return on_ipc(path.substr(5), query);
    // Other requests carry no body; one that does is not read, so the connection ends after.
    const auto length = head_.get("content-length").value_or("0");
    const bool bodiless = (length.empty() || length == "0") && !head_.get("transfer-encoding");
    if (head_.method != "GET") return respond(405, "text/plain; charset=utf-8", "not allowed");
    if (path == "/events") return on_events(query);
    keep_alive_ = wants_keep_alive && bodiless;
    auto decoded = percent_decode(path);
    if (!decoded) return respond(400, "text/plain; charset=utf-8", "malformed path");
    AssetAnswer a = host_.assets.answer(*decoded);
    std::string body(a.body.begin(), a.body.end());
    std::vector<std::pair<std::string, std::string>> headers{{"Cache-Control", "no-store"}};
    if (a.security_policy) {
      headers.emplace_back("Content-Security-Policy", *a.security_policy);
      body = host_.with_init_scripts(std::move(body));
    }
    respond(a.status, a.content_type, std::move(body), std::move(headers));
  }

  void on_ipc(std::string_view encoded_command, std::string_view query) {
    if (head_.get("x-kestrin-token") != host_.token)
      return respond(403, "text/plain; charset=utf-8", "forbidden");
    auto command = percent_decode(encoded_command);
    if (!command || command->empty())
      return respond(400, "application/json", json_text("malformed command path"));
    if (head_.get("transfer-encoding"))
      return respond(411, "text/plain; charset=utf-8", "a Content-Length is required");
    std::uint64_t length = 0;
    if (auto cl = head_.get("content-length")) {
      auto r = std::from_chars(cl->data(), cl->data() + cl->size(), length);
      if (r.ec != std::errc() || r.ptr != cl->data() + cl->size() || cl->empty())
        return respond(400, "text/plain; charset=utf-8", "malformed Content-Length");
    }
    raw_ = head_.get("content-type").value_or("").starts_with("application/octet-stream");
    // Refused from the length alone: nothing of an oversized body is read or kept.
    const std::size_t limit = raw_ ? host_.app.raw_body_limit(*command) : kMaxJsonBody;
    if (length > limit)
      return respond(413, "application/json", json_text(body_too_large_message(limit)));
    // A raw body's arguments come with the head, so a bad one is refused before the body is read.
    raw_args_ = Json::object();
    if (raw_) {
      auto args = parse_query_args(query);
      if (!args) return respond(400, "application/json", json_text(args.error()));
      raw_args_ = std::move(*args);
    }
    command_ = std::move(*command);
    // The whole body has one buffer, sized from its length (checked above), read straight into.
    body_.assign(static_cast<std::size_t>(length), 0);
    body_filled_ = 0;
    const auto connection = ascii_lower(head_.get("connection").value_or(""));
    keep_alive_ = head_.version == "HTTP/1.1" && connection.find("close") == std::string::npos;
    if (ascii_lower(head_.get("expect").value_or("")) == "100-continue" &&
        body_.size() > buf_.size()) {
      auto note = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
      asio::async_write(socket_, asio::buffer(*note),
                        [self = shared_from_this(), note](const asio::error_code& ec, std::size_t) {
                          if (ec) return self->close();
                          self->read_body();
                        });
      return;
    }
    read_body();
  }

  void read_body() {
    if (closed_) return;
    // What came with the head first; the rest is read into its place, with no copy between.
    const std::size_t take = std::min(body_.size() - body_filled_, buf_.size());
    std::copy_n(buf_.data(), take, body_.data() + body_filled_);
    body_filled_ += take;
    buf_.erase(0, take);
    if (body_filled_ == body_.size()) {
      disarm();
      return dispatch();
    }
    arm(host_.limits.body_idle);
    socket_.async_read_some(asio::buffer(body_.data() + body_filled_, body_.size() - body_filled_),
                            [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
                              if (ec) return self->close();
                              self->body_filled_ += n;
                              self->read_body();
                            });
  }

  void dispatch() {
    Invocation inv;
    inv.command = std::move(command_);
    Bytes body = std::move(body_);
    body_ = Bytes();
    if (raw_) {
      inv.args = std::move(raw_args_);
      inv.body = std::move(body);
    } else {
      auto args = parse_json_args(
          std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
      if (!args) return respond(400, "application/json", json_text(args.error()));
      inv.args = std::move(*args);
    }
    if (host_.stopping) return respond(400, "application/json", json_text("the program is ending"));
    waiting_ = true;
    std::weak_ptr<Conn> weak = shared_from_this();
    host_.app.invoke(std::move(inv), Responder([weak, io = host_.io](Response r) {
                       asio::post(*io, [weak, r = std::move(r)]() mutable {
                         if (auto c = weak.lock()) c->answer(std::move(r));
                       });
                     }));
  }

  void answer(Response r) {
    if (!waiting_ || closed_) return;
    waiting_ = false;
    switch (r.kind()) {
      case Response::Kind::kJson:
        return respond(200, "application/json", json_text(r.value()));
      case Response::Kind::kBytes: {
        Bytes data = r.take_data();
        return respond(200, "application/octet-stream", std::string(data.begin(), data.end()));
      }
      case Response::Kind::kError:
        return respond(400, "application/json", json_text(r.value()));
    }
  }

  void respond(int status, std::string_view type, std::string body,
               std::vector<std::pair<std::string, std::string>> headers = {}) {
    if (closed_) return;
    if (host_.stopping) keep_alive_ = false;
    auto text = std::make_shared<std::string>();
    *text = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason(status)) + "\r\n";
    *text += "Content-Type: " + std::string(type) + "\r\n";
    *text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    for (const auto& [n, v] : headers) *text += n + ": " + v + "\r\n";
    if (!keep_alive_) *text += "Connection: close\r\n";
    *text += "\r\n";
    *text += body;
    writing_ = true;
    asio::async_write(socket_, asio::buffer(*text),
                      [self = shared_from_this(), text](const asio::error_code& ec, std::size_t) {
                        self->writing_ = false;
                        if (ec || !self->keep_alive_ || self->host_.stopping) return self->close();
                        self->read_head();
                      });
  }

  // ---- event streams: no thread waits on them; frames are written as they are emitted ----
  void on_events(std::string_view query) {
    if (query_param(query, "token") != host_.token)
      return respond(403, "text/plain; charset=utf-8", "forbidden");
    stream_ = true;
    host_.streams.insert(shared_from_this());
    out_.push_back(
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
        "Connection: close\r\n\r\n: connected\n\n");
    write_next();
    arm(kKeepAliveComment);
    // The client never sends more; a read that ends tells that it went away.
    socket_.async_read_some(
        asio::buffer(chunk_),
        [self = shared_from_this()](const asio::error_code&, std::size_t) { self->close(); });
  }

  void write_next() {
    if (closed_ || out_.empty()) {
      writing_ = false;
      if (host_.stopping) close();
      return;
    }
    writing_ = true;
    auto frame = std::make_shared<std::string>(std::move(out_.front()));
    out_.pop_front();
    queued_bytes_ -= std::min(queued_bytes_, frame->size());
    asio::async_write(socket_, asio::buffer(*frame),
                      [self = shared_from_this(), frame](const asio::error_code& ec, std::size_t) {
                        if (ec) return self->close();
                        self->write_next();
                      });
  }

 public:
  void close() {
    if (closed_) return;
    closed_ = true;
    waiting_ = false;
    disarm();
    asio::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    host_.forget(shared_from_this());
  }

 private:
  Impl& host_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  unsigned generation_ = 0;
  std::array<char, 65536> chunk_{};
  std::string buf_;  // bytes read and not yet used (the next request may be in it)
  bool head_started_ = false;
  Head head_;
  bool keep_alive_ = false;
  std::string command_;
  bool raw_ = false;
  Json raw_args_;
  Bytes body_;
  std::size_t body_filled_ = 0;
  bool waiting_ = false;  // a command runs for the current request
  bool writing_ = false;
  bool closed_ = false;
  bool stream_ = false;
  std::deque<std::string> out_;
  std::size_t queued_bytes_ = 0;  // of the frames in out_
};

void HeadlessHost::Impl::accept() {
  acceptor.async_accept([self = shared_from_this()](const asio::error_code& ec, tcp::socket s) {
    if (self->stopping || !self->acceptor.is_open()) return;
    if (!ec) {
      if (self->conns.size() >= self->limits.max_connections) {
        asio::error_code ignored;
        s.close(ignored);
      } else {
        asio::error_code ignored;
        s.set_option(tcp::no_delay(true), ignored);
        auto c = std::make_shared<Conn>(*self, std::move(s));
        self->conns.insert(c);
        c->start();
      }
    }
    self->accept();
  });
}

void HeadlessHost::Impl::stop() {
  asio::post(*io, [self = shared_from_this()] {
    if (self->stopping) return;
    self->stopping = true;
    asio::error_code ignored;
    self->acceptor.close(ignored);
    for (auto& c : std::vector<std::shared_ptr<Conn>>(self->conns.begin(), self->conns.end()))
      c->shutdown();
    if (self->conns.empty()) return;
    // Answers still being written get a moment; a client that reads nothing does not hold the end.
    self->stop_timer.expires_after(kStopGrace);
    self->stop_timer.async_wait([self](const asio::error_code& ec) {
      if (ec) return;
      for (auto& c : std::vector<std::shared_ptr<Conn>>(self->conns.begin(), self->conns.end()))
        c->close();
    });
  });
}

void HeadlessHost::Impl::broadcast(std::string frame) {
  asio::post(*io, [self = shared_from_this(), frame = std::move(frame)] {
    for (auto& s : std::vector<std::shared_ptr<Conn>>(self->streams.begin(), self->streams.end()))
      s->send_event(frame);
  });
}

HeadlessHost::HeadlessHost(App& app, const AssetService& assets, std::string token,
                           HostLimits limits)
    : impl_(std::make_shared<Impl>(app, assets, std::move(token), limits)) {
  std::weak_ptr<Impl> weak = impl_;
  impl_->sink_id = app.context().events().add_sink(
      [weak](const std::string&, const std::string& name, const Json& payload) {
        if (auto impl = weak.lock())
          impl->broadcast("event: " + name + "\ndata: " + json_text(payload) + "\n\n");
      });
}

HeadlessHost::~HeadlessHost() {
  impl_->app.context().events().remove_sink(impl_->sink_id);
  // serve() has returned (its caller stopped and joined it): what is still queued (the stop
  // itself, aborted reads, events) runs here, so no handler keeps the host alive.
  stop();
  impl_->io->restart();
  impl_->io->run_for(kStopGrace * 2);
}

int HeadlessHost::bind() {
  try {
    auto& a = impl_->acceptor;
    tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
    a.open(at.protocol());
    a.bind(at);
    a.listen();
    impl_->port = a.local_endpoint().port();
    impl_->accept();
    return impl_->port;
  } catch (const std::exception& e) {
    log::error("kestrin::headless", "cannot bind 127.0.0.1: {}", e.what());
    return -1;
  }
}

std::string HeadlessHost::page_url() const {
  return "http://" + impl_->own_host() + "/?token=" + impl_->token;
}

bool HeadlessHost::serve() {
  try {
    impl_->io->run();
    return true;
  } catch (const std::exception& e) {
    log::error("kestrin::headless", "serving failed: {}", e.what());
    return false;
  }
}

void HeadlessHost::stop() {
  impl_->stop();
}

}  // namespace kestrin::headless
