#include "platform/services/http_plugin.h"

#include <curl/curl.h>

#include <array>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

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

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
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
  Bytes body;
  const std::atomic<bool>* cancelled = nullptr;
};

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // A new response (after 100 Continue, say): only the last one's headers count.
    t->headers.clear();
    auto sp1 = line.find(' ');
    auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    t->status_text = sp2 == std::string_view::npos ? "" : trim(line.substr(sp2 + 1));
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t->headers.emplace_back(lower(trim(line.substr(0, colon))), trim(line.substr(colon + 1)));
  }
  return size * n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->body.insert(t->body.end(), data, data + size * n);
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
  auto text = fs::read_file(*fs::posix_fs(), jar_);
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

HttpResponse HttpClient::perform(HttpRequest request, const UrlScope& scope,
                                 const std::atomic<bool>& cancelled) {
  for (int hop = 0;; ++hop) {
    const std::string url = request.url.serialize();
    Transfer t;
    t.cancelled = &cancelled;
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
      // An empty POST still says "Content-Length: 0", which some servers insist on.
      static const char kEmpty[] = "";
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body ? request.body->size() : 0));
      curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS,
                       request.body ? reinterpret_cast<const char*>(request.body->data()) : kEmpty);
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    CURLcode rc = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    if (rc == CURLE_ABORTED_BY_CALLBACK || cancelled.load())
      throw std::runtime_error("Request cancelled");
    if (rc != CURLE_OK)
      throw std::runtime_error(
          fmt::format("error sending request for url ({}): {}", url, curl_easy_strerror(rc)));

    std::optional<std::string> location;
    for (const auto& [k, v] : t.headers)
      if (k == "location") location = v;
    const bool redirect =
        t.status == 301 || t.status == 302 || t.status == 303 || t.status == 307 || t.status == 308;
    if (!redirect || !location || hop >= request.max_redirections) {
      return HttpResponse{t.status, t.status_text, url, std::move(t.headers), std::move(t.body)};
    }
    std::string next = resolve_location(request.url, *location);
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
        auto k = lower(h.first);
        return k == "authorization" || k == "cookie";
      });
    }
    request.url = std::move(*allowed);
  }
}

// ---- plugin -----------------------------------------------------------------------------------

namespace {

struct FetchRequest : Resource {
  HttpRequest request;
  Scope scope;
  std::atomic<bool> cancelled{false};
  std::atomic<bool> sent{false};
  void close() override { cancelled = true; }
};

struct FetchBody : Resource {
  Bytes body;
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
  if (c.has("data") && !c.find("data")->is_null()) r.body = read_bytes_arg(c, "data");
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
    return Response::json(resources(call.ctx()).add(req));
  }));
  p.commands.add(
      Command::later("fetch_send", CommandMode::kAsync, [](CommandCall& call, Responder responder) {
        auto rid = call.args().required<ResourceId>("rid");
        auto req = resources(call.ctx()).get<FetchRequest>(rid);
        if (req->sent.exchange(true)) throw std::runtime_error("the request was already sent");
        AppContext& ctx = call.ctx();
        ctx.runtime().spawn_blocking([&ctx, rid, req, responder] {
          try {
            auto res = client(ctx).perform(req->request, UrlScope(req->scope), req->cancelled);
            auto body = std::make_shared<FetchBody>();
            body->body = std::move(res.body);
            Json headers = Json::array();
            for (auto& [k, v] : res.headers) headers.push_back(Json::array({k, v}));
            auto body_rid = resources(ctx).add(body);
            responder.respond(Response::json(Json{{"status", res.status},
                                                  {"statusText", res.status_text},
                                                  {"url", res.url},
                                                  {"headers", std::move(headers)},
                                                  {"rid", body_rid}}));
          } catch (const std::exception& e) {
            responder.respond(Response::error(e.what()));
          }
          resources(ctx).close(rid);
        });
      }));
  p.commands.add(Command::async("fetch_read_body", [](CommandCall& call) {
    auto body = resources(call.ctx()).take<FetchBody>(call.args().required<ResourceId>("rid"));
    return Response::bytes(std::move(body->body));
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
