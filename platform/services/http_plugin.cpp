#include "platform/services/http_plugin.h"

#include <curl/curl.h>

#include <array>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "platform/core/ascii_case.h"
#include "platform/core/fs/durable.h"
#include "platform/core/log.h"
#include "platform/services/file_util.h"
#include "platform/services/fs_plugin.h"
#include "platform/services/resources.h"

namespace kestrin::services {

std::string scope_refusal(std::string_view url) {
  return fmt::format("url not allowed on the configured scope: {}", url);
}

namespace {

constexpr std::uint64_t kMaxCookieJarBytes = std::uint64_t(1) << 20;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return std::string(s);
}

std::string origin_of(const Url& u) {
  std::string out = u.scheme + "://" + u.host;
  if (u.port >= 0) out += ":" + std::to_string(u.port);
  return out;
}

// The absolute form of a Location header, relative to the URL that answered it.
std::string resolve_location(const Url& base, std::string_view loc) {
  auto colon = loc.find(':');
  auto delim = loc.find_first_of("/?#");
  if (colon != std::string_view::npos && (delim == std::string_view::npos || colon < delim))
    return std::string(loc);
  if (loc.starts_with("//")) return base.scheme + ":" + std::string(loc);
  if (loc.starts_with('/')) return origin_of(base) + std::string(loc);
  if (loc.starts_with('?')) return origin_of(base) + base.path + std::string(loc);
  if (loc.starts_with('#')) {
    Url u = base;
    u.fragment.reset();
    return u.serialize() + std::string(loc);
  }
  auto dir = base.path.substr(0, base.path.rfind('/') + 1);
  return origin_of(base) + dir + std::string(loc);
}

struct Transfer {
  long status = 0;
  std::string status_text;
  std::vector<std::pair<std::string, std::string>> headers;
  const std::atomic<bool>* cancelled = nullptr;
  // Set at the end of a final head: the redirect to follow (the body is not read), or the sink
  // that takes the body.
  std::optional<std::string> follow;
  HttpSink* sink = nullptr;
  std::function<bool(Transfer&)> head_done;  // false: stop before the body
  bool stopped = false;                      // the sink stopped the transfer
};

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // A new response (after 100 Continue, say): only the last one's headers count.
    t->headers.clear();
    auto sp1 = line.find(' ');
    auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    t->status = 0;
    if (sp1 != std::string_view::npos) {
      auto code = line.substr(sp1 + 1, sp2 == std::string_view::npos ? 3 : sp2 - sp1 - 1);
      std::from_chars(code.data(), code.data() + code.size(), t->status);
    }
    t->status_text = sp2 == std::string_view::npos ? "" : trim(line.substr(sp2 + 1));
  } else if (trim(line).empty()) {
    // The end of a head; an interim one (1xx) is followed by the real one.
    if (t->status >= 200 && !t->head_done(*t)) return 0;
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t->headers.emplace_back(ascii_lower(trim(line.substr(0, colon))), trim(line.substr(colon + 1)));
  }
  return size * n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->sink) return 0;
  if (!t->sink->on_data(reinterpret_cast<const std::uint8_t*>(data), size * n)) {
    t->stopped = true;
    return 0;
  }
  return size * n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->cancelled && t->cancelled->load() ? 1 : 0;
}

bool header_text_ok(std::string_view s) {
  for (unsigned char c : s)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (std::isalnum(c)) continue;
    if (std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos)
      return false;
  }
  return true;
}

}  // namespace

// ---- client -----------------------------------------------------------------------------------

struct HttpClient::Impl {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks[data].unlock();
  }

  Impl() {
    global_init();
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Impl() { curl_share_cleanup(share); }

  // An easy handle on the shared cookie store.
  CURL* handle() const {
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_SHARE, share);
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");  // the cookie engine, without a file
    return h;
  }
};

HttpClient::HttpClient(std::filesystem::path cookie_jar)
    : impl_(std::make_unique<Impl>()), jar_(std::move(cookie_jar)) {
  // Read before the page is: a link or a runaway file is refused, never followed or read whole.
  auto text = fs::read_small_file(*fs::posix_fs(), jar_, kMaxCookieJarBytes);
  if (!text) {
    if (!text.error().not_found())
      log::warn("kestrin::http", "could not read the cookie jar: {}", text.error().text());
    return;
  }
  CURL* h = impl_->handle();
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || (line.front() == '#' && !line.starts_with("#HttpOnly_"))) continue;
    curl_easy_setopt(h, CURLOPT_COOKIELIST, line.c_str());
  }
  curl_easy_cleanup(h);
}

HttpClient::~HttpClient() = default;

void HttpClient::save_cookies() {
  CURL* h = impl_->handle();
  curl_slist* list = nullptr;
  curl_easy_getinfo(h, CURLINFO_COOKIELIST, &list);
  std::string out = "# Netscape HTTP Cookie File\n";
  for (auto* item = list; item; item = item->next) {
    std::string_view line(item->data);
    // Fields: domain, subdomains, path, secure, expiry, name, value. Expiry 0 is a session
    // cookie, which ends with the session.
    std::size_t field = 0, start = 0;
    std::string_view expiry;
    for (std::size_t i = 0; i <= line.size(); ++i) {
      if (i == line.size() || line[i] == '\t') {
        if (field == 4) expiry = line.substr(start, i - start);
        ++field;
        start = i + 1;
      }
    }
    if (expiry == "0" || expiry.empty()) continue;
    out += line;
    out += '\n';
  }
  curl_slist_free_all(list);
  curl_easy_cleanup(h);
  std::error_code ec;
  if (out.find('\n') + 1 == out.size() && !std::filesystem::exists(jar_, ec)) return;
  // The jar holds sign-in cookies: readable by the user only.
  if (auto r = write_file_durably(jar_, out, 0600); !r)
    log::error("kestrin::http", "could not save the cookie jar: {}", r.error());
}

void HttpClient::stream(HttpRequest request, const UrlScope& scope,
                        const std::atomic<bool>& cancelled, HttpSink& sink) {
  for (int hop = 0;; ++hop) {
    const std::string url = request.url.serialize();
    Transfer t;
    t.cancelled = &cancelled;
    t.head_done = [&](Transfer& tr) {
      std::optional<std::string> location;
      for (const auto& [k, v] : tr.headers)
        if (k == "location") location = v;
      const bool redirect = tr.status == 301 || tr.status == 302 || tr.status == 303 ||
                            tr.status == 307 || tr.status == 308;
      if (redirect && location && hop < request.max_redirections) {
        tr.follow = std::move(location);
        return false;  // a redirect's own body is never read
      }
      HttpResponse head{tr.status, tr.status_text, url, tr.headers, {}};
      if (!sink.on_head(head)) {
        tr.stopped = true;
        return false;
      }
      tr.sink = &sink;
      return true;
    };
    CURL* h = impl_->handle();
    curl_slist* headers = nullptr;
    for (const auto& [k, v] : request.headers)
      headers = curl_slist_append(headers, (k + ": " + v).c_str());
    headers = curl_slist_append(headers, "Expect:");  // no 100-continue round trip
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    if (request.connect_timeout_ms)
      curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, *request.connect_timeout_ms);
    if (request.method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET") {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    const bool sends_body =
        request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
    if (request.body || sends_body) {
      // An empty POST still says "Content-Length: 0", which some servers insist on. The body is
      // sent from where it lies (it outlives the transfer), never copied.
      static const char kEmpty[] = "";
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body ? request.body->size() : 0));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS,
                       request.body ? reinterpret_cast<const char*>(request.body->data()) : kEmpty);
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    CURLcode rc = curl_easy_perform(h);
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    if (rc == CURLE_ABORTED_BY_CALLBACK || cancelled.load())
      throw std::runtime_error("Request cancelled");
    if (t.stopped) return;
    if (!t.follow) {
      if (rc != CURLE_OK)
        throw std::runtime_error(
            fmt::format("error sending request for url ({}): {}", url, curl_easy_strerror(rc)));
      // A reply that ended without a head of its own (no body either) still answers.
      if (!t.sink) {
        HttpResponse head{t.status, t.status_text, url, std::move(t.headers), {}};
        sink.on_head(head);
      }
      return;
    }
    std::string next = resolve_location(request.url, *t.follow);
    auto allowed = scope.check(next);
    if (!allowed) throw std::runtime_error(scope_refusal(next));
    // 303, and 301/302 after a POST, continue as a GET without the body (as browsers do).
    if (t.status == 303 || ((t.status == 301 || t.status == 302) && request.method == "POST")) {
      if (request.method != "HEAD") request.method = "GET";
      request.body.reset();
    }
    // Credentials are not carried to another origin.
    if (origin_of(*allowed) != origin_of(request.url)) {
      std::erase_if(request.headers, [](const auto& h) {
        auto k = ascii_lower(h.first);
        return k == "authorization" || k == "cookie";
      });
    }
    request.url = std::move(*allowed);
  }
}

HttpResponse HttpClient::perform(HttpRequest request, const UrlScope& scope,
                                 const std::atomic<bool>& cancelled) {
  struct Gather : HttpSink {
    HttpResponse out;
    bool on_head(HttpResponse& head) override {
      out = std::move(head);
      return true;
    }
    bool on_data(const std::uint8_t* data, std::size_t size) override {
      out.body.insert(out.body.end(), data, data + size);
      return true;
    }
  } gather;
  stream(std::move(request), scope, cancelled, gather);
  return std::move(gather.out);
}

std::string body_over_cap(std::uint64_t cap) {
  return fmt::format("the response body is larger than {} bytes", cap);
}

// ---- plugin -----------------------------------------------------------------------------------

namespace {

// Stops a transfer: set by cancelling the request or its body.
using StopFlag = std::shared_ptr<std::atomic<bool>>;

struct FetchRequest : Resource {
  HttpRequest request;
  Scope scope;
  std::uint64_t max_body = kDefaultMaxBody;
  StopFlag stop = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> sent{false};
  void close() override { *stop = true; }
};

// The body of a reply as it arrives: the transfer queues pieces (and waits while 8 MiB are held),
// `fetch_read_body` takes them, one read at a time. A read with nothing to take waits for the
// next piece, the end or a failure without holding a thread.
class FetchBody : public Resource {
 public:
  static constexpr std::size_t kMaxHeld = std::size_t(8) << 20;
  static constexpr std::size_t kMaxPiece = std::size_t(4) << 20;
  // A reader that takes nothing for this long has gone: the transfer stops.
  static constexpr auto kUnread = std::chrono::minutes(2);

  FetchBody(StopFlag stop, std::uint64_t cap) : stop_(std::move(stop)), cap_(cap) {}

  // The transfer's side. False: stop it (over the cap, cancelled, or nobody reads).
  bool push(const std::uint8_t* data, std::size_t size) {
    std::optional<Responder> reader;
    std::optional<Response> answer;
    {
      std::unique_lock lock(mu_);
      received_ += size;
      if (received_ > cap_) {
        fail_locked(body_over_cap(cap_), reader, answer);
      } else {
        if (!room_.wait_for(lock, kUnread, [&] { return held_ < kMaxHeld || *stop_; }))
          fail_locked("the response body was not read", reader, answer);
        else if (!*stop_) {
          queue_.emplace_back(data, data + size);
          held_ += size;
          take_locked(reader, answer);
        }
      }
    }
    if (reader) reader->respond(std::move(*answer));
    return !*stop_;
  }
  // The declared length is over the cap: nothing of the body is read.
  void refuse() {
    std::lock_guard lock(mu_);
    error_ = body_over_cap(cap_);
    ended_ = true;
  }
  // The transfer ended: the whole body, or a failure.
  void end(std::optional<std::string> error) {
    std::optional<Responder> reader;
    std::optional<Response> answer;
    {
      std::lock_guard lock(mu_);
      if (ended_) return;
      ended_ = true;
      if (error && !error_) error_ = std::move(error);
      take_locked(reader, answer);
    }
    if (reader) reader->respond(std::move(*answer));
  }

  // The page's side: answered now, or when there is something to answer.
  void read(Responder r) {
    std::optional<Responder> reader;
    std::optional<Response> answer;
    {
      std::lock_guard lock(mu_);
      if (reader_) {
        answer = Response::error("the body is being read already");
        reader = std::move(r);
      } else {
        reader_ = std::move(r);
        take_locked(reader, answer);
      }
    }
    if (reader) reader->respond(std::move(*answer));
    room_.notify_all();
  }

  void close() override {
    *stop_ = true;
    std::optional<Responder> reader;
    {
      std::lock_guard lock(mu_);
      reader = std::move(reader_);
      reader_.reset();
    }
    room_.notify_all();
    if (reader) reader->respond(Response::error("Request cancelled"));
  }

 private:
  // Hands a waiting reader the next answer, when there is one.
  void take_locked(std::optional<Responder>& reader, std::optional<Response>& answer) {
    if (!reader_) return;
    if (!queue_.empty()) {
      Bytes out = std::move(queue_.front());
      queue_.pop_front();
      while (!queue_.empty() && out.size() + queue_.front().size() <= kMaxPiece) {
        out.insert(out.end(), queue_.front().begin(), queue_.front().end());
        queue_.pop_front();
      }
      held_ -= out.size();
      answer = Response::bytes(std::move(out));
      room_.notify_all();
    } else if (error_) {
      answer = Response::error(*error_);
    } else if (ended_) {
      answer = Response::bytes({});
    } else {
      return;
    }
    reader = std::move(reader_);
    reader_.reset();
  }
  void fail_locked(std::string error, std::optional<Responder>& reader,
                   std::optional<Response>& answer) {
    if (!error_) error_ = std::move(error);
    ended_ = true;
    *stop_ = true;
    queue_.clear();
    held_ = 0;
    take_locked(reader, answer);
  }

  StopFlag stop_;
  const std::uint64_t cap_;
  std::mutex mu_;
  std::condition_variable room_;
  std::deque<Bytes> queue_;
  std::size_t held_ = 0;
  std::uint64_t received_ = 0;
  bool ended_ = false;
  std::optional<std::string> error_;
  std::optional<Responder> reader_;
};

// Answers `fetch_send` with the head, then feeds the body.
class FetchSink : public HttpSink {
 public:
  FetchSink(AppContext& ctx, const FetchRequest& req, Responder head)
      : ctx_(ctx), req_(req), head_(std::move(head)) {}

  bool on_head(HttpResponse& res) override {
    body_ = std::make_shared<FetchBody>(req_.stop, req_.max_body);
    bool wanted = true;
    for (const auto& [k, v] : res.headers) {
      std::uint64_t declared = 0;
      if (k != "content-length") continue;
      auto r = std::from_chars(v.data(), v.data() + v.size(), declared);
      if (r.ec == std::errc() && declared > req_.max_body) wanted = false;
    }
    // Stopped at the head: the body is refused before a byte of it is read.
    if (!wanted) body_->refuse();
    Json headers = Json::array();
    for (auto& [k, v] : res.headers) headers.push_back(Json::array({k, v}));
    auto body_rid = resources(ctx_).add(body_);
    head_.respond(Response::json(Json{{"status", res.status},
                                      {"statusText", res.status_text},
                                      {"url", res.url},
                                      {"headers", std::move(headers)},
                                      {"rid", body_rid}}));
    return wanted;
  }
  bool on_data(const std::uint8_t* data, std::size_t size) override {
    return body_->push(data, size);
  }
  // The transfer is over: before the head, the call fails; after it, the body ends.
  void finish(std::optional<std::string> error) {
    if (!body_) {
      head_.respond(Response::error(error.value_or("the reply had no head")));
      return;
    }
    body_->end(std::move(error));
  }

 private:
  AppContext& ctx_;
  const FetchRequest& req_;
  Responder head_;
  std::shared_ptr<FetchBody> body_;
};

HttpClient& client(AppContext& ctx) {
  return ctx.state<HttpClient>();
}

HttpRequest read_request(CommandCall& call) {
  const Args& args = call.args();
  Json config = args.required<Json>("clientConfig");
  if (!config.is_object())
    args.fail("clientConfig", json_read::invalid_type(config, "struct ClientConfig"));
  Args c("fetch", config);
  HttpRequest r;
  r.method = c.optional<std::string>("method").value_or("GET");
  for (auto& ch : r.method) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (!is_token(r.method)) args.fail("clientConfig", "invalid HTTP method");
  auto url_text = c.required<std::string>("url");
  auto url = UrlScope(call.scope()).check(url_text);
  if (!url) throw std::runtime_error(scope_refusal(url_text));
  if (url->scheme != "http" && url->scheme != "https")
    throw std::runtime_error(scope_refusal(url_text));
  r.url = std::move(*url);
  if (auto h = c.optional<std::vector<std::vector<std::string>>>("headers")) {
    for (auto& pair : *h) {
      if (pair.size() != 2 || !is_token(pair[0]) || !header_text_ok(pair[1]))
        args.fail("clientConfig", "invalid header");
      r.headers.emplace_back(std::move(pair[0]), std::move(pair[1]));
    }
  }
  if (call.body())
    r.body = call.take_body();
  else if (c.has("data") && !c.find("data")->is_null())
    r.body = read_bytes_arg(c, "data");
  if (auto m = c.optional<std::uint32_t>("maxRedirections"))
    r.max_redirections = static_cast<int>(*m);
  if (auto t = c.optional<std::uint64_t>("connectTimeout"))
    r.connect_timeout_ms = static_cast<long>(*t);
  return r;
}

}  // namespace

Plugin http_plugin() {
  Plugin p;
  p.name = "http";
  p.setup = [](AppContext& ctx) {
    ctx.manage(std::make_shared<HttpClient>(ctx.folders().cache / "cookies.txt"));
  };
  p.on_event = [](AppContext& ctx, const RunEvent& e) {
    if (e.kind == RunEvent::Kind::kExit) client(ctx).save_cookies();
  };
  p.commands.add(Command::async("fetch", [](CommandCall& call) {
                   auto req = std::make_shared<FetchRequest>();
                   // Checked here, before any connection exists.
                   req->request = read_request(call);
                   req->scope = call.scope();
                   Json config = call.args().required<Json>("clientConfig");
                   if (auto m = Args("fetch", config).optional<std::uint64_t>("maxBodyBytes"))
                     req->max_body = *m;
                   return Response::json(resources(call.ctx()).add(req));
                 }).with_raw_body(kMaxFetchUpload));
  p.commands.add(
      Command::later("fetch_send", CommandMode::kAsync, [](CommandCall& call, Responder responder) {
        auto rid = call.args().required<ResourceId>("rid");
        auto req = resources(call.ctx()).get<FetchRequest>(rid);
        if (req->sent.exchange(true)) throw std::runtime_error("the request was already sent");
        AppContext& ctx = call.ctx();
        // The transfer holds this thread until its body has ended; the call is answered at
        // the head.
        ctx.runtime().spawn_blocking([&ctx, rid, req, responder] {
          FetchSink sink(ctx, *req, responder);
          std::optional<std::string> error;
          try {
            client(ctx).stream(req->request, UrlScope(req->scope), *req->stop, sink);
          } catch (const std::exception& e) {
            error = e.what();
          }
          sink.finish(std::move(error));
          // The transfer is over: closing its request stops nothing any more.
          resources(ctx).close(rid);
        });
      }));
  p.commands.add(Command::later("fetch_read_body", CommandMode::kAsync,
                                [](CommandCall& call, Responder responder) {
                                  resources(call.ctx())
                                      .get<FetchBody>(call.args().required<ResourceId>("rid"))
                                      ->read(std::move(responder));
                                }));
  p.commands.add(Command::async("fetch_cancel", [](CommandCall& call) {
    // A request that already finished has nothing left to cancel.
    resources(call.ctx()).close(call.args().required<ResourceId>("rid"));
    return Response::null();
  }));
  p.commands.add(Command::async("fetch_cancel_body", [](CommandCall& call) {
    resources(call.ctx()).close(call.args().required<ResourceId>("rid"));
    return Response::null();
  }));
  return p;
}

}  // namespace kestrin::services
