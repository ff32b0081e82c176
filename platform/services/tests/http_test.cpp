/*
 * Drives the http plugin through the calls a page makes, against a real server on the loopback
 * address. A fetch checks the request and answers a handle. A send on that handle answers the head
 * with the handle of the body, and reads take the body piece by piece until an empty one. Some
 * server routes hold their answer back or count what they send, so a test can act in the middle of
 * a transfer by setting a flag under the shared mutex instead of sleeping.
 */
#include "platform/services/http_plugin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <future>
#include <thread>
#include <variant>

#include "platform/services/resources.h"
#include "platform/services/testing/loopback_server.h"
#include "platform/services/testing/service_app.h"

namespace kestrin::services {
namespace {

using kestrin::testing::LoopbackServer;
using kestrin::testing::ServiceApp;
using kestrin::testing::slurp;

// The route handlers run on the server's threads, so what they share with a test is either guarded
// by `mu` and announced through `cv`, or atomic.
class HttpTest : public ::testing::Test {
 protected:
  LoopbackServer server;
  std::unique_ptr<ServiceApp> app;
  std::mutex mu;
  std::condition_variable cv;
  // The release flags go from test to handler and `slow_arrived` goes the other way. Set them
  // under `mu` and notify afterwards, or a waiter may sleep through the change.
  bool release_slow = false;
  bool slow_arrived = false;
  bool release_stream = false;
  std::atomic<std::uint64_t> big_sent{0};
  std::atomic<bool> big_finished{false};
  // 31,457,280 bytes, above the 25 MiB cap used below and exactly 480 pieces of 64 KiB, so the
  // offset lands on the total without a short last piece.
  static constexpr std::uint64_t kBig = std::uint64_t(30) << 20;

  void SetUp() override {
    server.server.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hi", "text/plain");
      res.set_header("X-Kind", "greeting");
    });
    server.server.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 201;
      res.set_content(req.get_header_value("X-Token") + "|" + req.body, "text/plain");
    });
    // Answers the Content-Length it received, which tells a length of "0" from a missing header:
    // httplib gives an empty string for the latter.
    server.server.Post("/empty", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("Content-Length"), "text/plain");
    });
    server.server.Get("/redirect-inside", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/hello");
    });
    // Leads to this same server under another host name. The target would answer, so a redirect
    // followed by mistake shows up in `server.seen()`.
    server.server.Get("/redirect-outside", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://localhost:" + std::to_string(server.port()) + "/hello");
    });
    // One cookie with a lifetime and one without: the first is persistent, the second ends with
    // the session and must not reach the jar.
    server.server.Get("/set-cookie", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Set-Cookie", "sid=abc; Max-Age=3600; Path=/");
      res.set_header("Set-Cookie", "temp=1; Path=/");
      res.set_content("ok", "text/plain");
    });
    server.server.Get("/cookies", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("Cookie"), "text/plain");
    });
    server.server.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mu);
      slow_arrived = true;
      cv.notify_all();
      // Waiting gives `mu` up, which lets the test take it to see `slow_arrived` and later to set
      // the release flag.
      cv.wait(lock, [this] { return release_slow; });
      res.set_content("late", "text/plain");
    });
    // A body in two pieces, the second held back until the test lets it go.
    server.server.Get("/stream", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream",
                                       [this](std::size_t offset, httplib::DataSink& sink) {
                                         // The provider is called again after each write with the
                                         // bytes sent so far: offset 0 sends "first", and the call
                                         // at offset 5 blocks until the release.
                                         if (offset == 0) return sink.write("first", 5);
                                         std::unique_lock lock(mu);
                                         cv.wait(lock, [this] { return release_stream; });
                                         sink.write("second", 6);
                                         sink.done();
                                         return true;
                                       });
    });
    // 30 MiB, declared or not, made as it is sent, counting what went out.
    auto big = [this](std::size_t offset, httplib::DataSink& sink) {
      static const std::string piece(std::size_t(1) << 16, 'z');
      // The chunked route has no length to stop at, so it is called once more after the last
      // piece, at offset `kBig`, and `done` ends the body there.
      if (offset >= kBig) {
        big_finished = true;
        sink.done();
        return true;
      }
      // A failed write means the client has gone. Returning false makes httplib drop the transfer,
      // and `big_finished` stays false.
      if (!sink.write(piece.data(), piece.size())) return false;
      big_sent += piece.size();
      return true;
    };
    server.server.Get("/big-declared", [big](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(kBig, "application/octet-stream",
                               [big](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 return big(offset, sink);
                               });
    });
    server.server.Get("/big-streamed", [big](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", big);
    });
    // Routes are registered before the start because httplib reads its route table without a lock
    // while serving.
    server.start();
    app = make_app();
  }
  // A cancelled request leaves its handler blocked on `cv` although the client has gone. Without
  // this release the server's threads could not end.
  void TearDown() override {
    {
      std::lock_guard lock(mu);
      release_slow = true;
      release_stream = true;
    }
    cv.notify_all();
  }

  // The next piece of a body: bytes, or the read's error text.
  std::variant<std::string, std::string> piece(const Json& body_rid) {
    Response r = app->t->call("plugin:http|fetch_read_body", {{"rid", body_rid}});
    // Both alternatives are strings, so only the index tells them apart: 0 for bytes, 1 for an
    // error. An empty string at index 0 is the end of the body.
    if (r.is_error())
      return std::variant<std::string, std::string>(std::in_place_index<1>,
                                                    r.value().get<std::string>());
    return std::variant<std::string, std::string>(std::in_place_index<0>,
                                                  std::string(r.data().begin(), r.data().end()));
  }
  // Waits (up to a generous bound, never a fixed sleep) until every handle is gone: the
  // transfer's thread has ended.
  bool all_handles_gone() {
    auto& table = resources(app->ctx());
    // The size is looked at before each sleep, so an empty table passes at once. The bound is
    // 30,000 waits of at least 1 ms, some 30 seconds.
    for (int i = 0; i < 30'000 && table.size() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return table.size() == 0;
  }

  std::unique_ptr<ServiceApp> make_app() {
    // The grant covers one scheme, host and port. The same server reached as `localhost` is
    // therefore out of scope, which the refusal tests build on.
    std::string allowed = server.origin() + "/*";
    return std::make_unique<ServiceApp>(
        std::vector<Plugin>{http_plugin(), resources_plugin()}, [allowed](PermissionSet& p) {
          for (const char* c :
               {"fetch", "fetch_send", "fetch_read_body", "fetch_cancel", "fetch_cancel_body"})
            p.grant("http", c, {"main"}, Scope{{Json{{"url", allowed}}}, {}});
        });
  }

  Json config(const std::string& url, Json extra = Json::object()) {
    Json c = {{"method", "GET"}, {"url", url}, {"headers", Json::array()}};
    // A shallow merge: a key in `extra` replaces the default whole, so given headers take the
    // place of the empty list.
    c.update(extra);
    return {{"clientConfig", c}};
  }

  // fetch + fetch_send + fetch_read_body to the end; the answer with the body as text.
  Json get(ServiceApp& a, const std::string& url, Json extra = Json::object(),
           std::optional<Bytes> upload = std::nullopt) {
    // `upload` travels as the raw body of the call beside the JSON arguments. Without it the call
    // carries JSON only.
    Response fetched = a.t->call("plugin:http|fetch", config(url, extra), std::move(upload));
    EXPECT_FALSE(fetched.is_error()) << fetched.value().dump();
    auto res = a.ok("plugin:http|fetch_send", {{"rid", fetched.value()}});
    std::string text;
    for (;;) {
      Response body = a.t->call("plugin:http|fetch_read_body", {{"rid", res["rid"]}});
      EXPECT_TRUE(body.is_bytes()) << body.value().dump();
      // Leaves on an error as well as on the empty last piece. The expectation above does not stop
      // the test, so an error would otherwise loop forever.
      if (!body.is_bytes() || body.data().empty()) break;
      text.append(body.data().begin(), body.data().end());
    }
    a.ok("plugin:http|fetch_cancel_body", {{"rid", res["rid"]}});
    res["body"] = text;
    return res;
  }
};

TEST_F(HttpTest, AFetchInsideTheScopeSucceeds) {
  auto res = get(*app, server.origin() + "/hello");
  EXPECT_EQ(res["status"], 200);
  EXPECT_EQ(res["statusText"], "OK");
  EXPECT_EQ(res["body"], "hi");
  EXPECT_EQ(res["url"], server.origin() + "/hello");
  bool kind = false;
  // Header names arrive in lower case and their order is not relied on, so the whole list is
  // searched.
  for (const auto& h : res["headers"]) kind = kind || h == Json::array({"x-kind", "greeting"});
  EXPECT_TRUE(kind) << res["headers"].dump();

  // The lower-case method must still reach the POST route. The characters become JSON numbers, so
  // `data` is [97, 98, 99], and the server gets "abc".
  auto posted = get(*app, server.origin() + "/echo",
                    {{"method", "post"},
                     {"headers", Json::array({Json::array({"X-Token", "t1"})})},
                     {"data", Json::array({'a', 'b', 'c'})}});
  EXPECT_EQ(posted["status"], 201);
  EXPECT_EQ(posted["body"], "t1|abc");
  // A POST without a body still has to declare its length.
  EXPECT_EQ(get(*app, server.origin() + "/empty", {{"method", "POST"}})["body"], "0");
  // An upload is the raw body of the call.
  auto uploaded = get(*app, server.origin() + "/echo", {{"method", "POST"}}, Bytes{'x', 'y', 'z'});
  EXPECT_EQ(uploaded["body"], "|xyz");
  EXPECT_EQ(get(*app, server.origin() + "/redirect-inside")["body"], "hi");
  // No cookies, no jar file.
  app->t->app->run_event({RunEvent::Kind::kExit, ""});
  EXPECT_FALSE(std::filesystem::exists(app->folders.cache / "cookies.txt"));
}

TEST_F(HttpTest, AFetchOutsideTheScopeIsRefusedBeforeAnyTraffic) {
  const std::string port = std::to_string(server.port());
  for (const std::string& url :
       std::vector<std::string>{"http://localhost:" + port + "/hello",   // another host name
                                "https://127.0.0.1:" + port + "/hello",  // another scheme
                                "http://127.0.0.1:" + std::to_string(server.port() + 1) + "/",
                                "http://127.0.0.1:" + port + "@localhost:" + port + "/hello",
                                std::string("file:///etc/passwd"), std::string("not a url")}) {
    EXPECT_EQ(app->error("plugin:http|fetch", config(url)), scope_refusal(url));
  }
  // Two of the refused URLs lead to this very server, so the empty list shows that the refusal
  // came before a connection.
  EXPECT_TRUE(server.seen().empty());

  // A redirect that leaves the scope is refused before it is followed.
  EXPECT_EQ(
      app->error(
          "plugin:http|fetch_send",
          {{"rid", app->ok("plugin:http|fetch", config(server.origin() + "/redirect-outside"))}}),
      scope_refusal("http://localhost:" + port + "/hello"));
  // The fetch was accepted, as its own URL is in scope, and the refusal came from the send. Just
  // the first hop reached the server.
  EXPECT_EQ(server.seen(), std::vector<std::string>{"GET /redirect-outside"});
}

TEST_F(HttpTest, HeadersCannotBeSmuggled) {
  // A line break inside a value would end the header and begin a second one, `X-Injected`. A space
  // in the method, tried next, would split the request line in the same way.
  auto err =
      app->error("plugin:http|fetch",
                 config(server.origin() + "/hello",
                        {{"headers", Json::array({Json::array({"X-A", "1\r\nX-Injected: 2"})})}}));
  EXPECT_EQ(err, "invalid args `clientConfig` for command `fetch`: invalid header");
  EXPECT_EQ(
      app->error("plugin:http|fetch", config(server.origin() + "/hello", {{"method", "GE T"}})),
      "invalid args `clientConfig` for command `fetch`: invalid HTTP method");
  EXPECT_TRUE(server.seen().empty());
}

TEST_F(HttpTest, CookiesAreSharedAndTheJarKeepsPersistentOnesAcrossRuns) {
  get(*app, server.origin() + "/set-cookie");
  auto sent = get(*app, server.origin() + "/cookies")["body"].get<std::string>();
  // The order of the two cookies is left open.
  EXPECT_TRUE(sent == "sid=abc; temp=1" || sent == "temp=1; sid=abc") << sent;
  // The exit event is what writes the jar, so the file is read only after it.
  app->t->app->run_event({RunEvent::Kind::kExit, ""});
  auto jar = app->folders.cache / "cookies.txt";
  auto text = slurp(jar);
  // Jar lines are tab-separated with name and value last. `sid` has a Max-Age and is kept; `temp`
  // has none and is left out.
  EXPECT_NE(text.find("\tsid\tabc"), std::string::npos) << text;
  EXPECT_EQ(text.find("temp"), std::string::npos) << text;
  struct stat st {};
  ASSERT_EQ(::stat(jar.c_str(), &st), 0);
  // Cookies can be login secrets, so the owner alone may read or write the jar. The mask drops the
  // file type bits from the mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The next run starts from the jar and sends the kept cookie only.
  HttpClient next_run(jar);
  // A client built directly on the jar stands for a restart: it shares no memory with the app
  // above, so a cookie it sends can only come from the file.
  std::atomic<bool> not_cancelled{false};
  HttpRequest req;
  req.url = *parse_url(server.origin() + "/cookies");
  auto res = next_run.perform(req, UrlScope(Scope{{Json{{"url", server.origin() + "/*"}}}, {}}),
                              not_cancelled);
  EXPECT_EQ(std::string(res.body.begin(), res.body.end()), "sid=abc");
}

TEST_F(HttpTest, CancellingAbortsARequestInFlight) {
  auto rid = app->ok("plugin:http|fetch", config(server.origin() + "/slow"));
  // Shared with the responder, so the promise lives until the answer comes, on whichever thread
  // that is.
  auto answer = std::make_shared<std::promise<Response>>();
  auto future = answer->get_future();
  // `invoke` returns without the answer, where `ok` would wait for it and never get to the cancel.
  app->t->app->invoke(Invocation{"plugin:http|fetch_send", {{"rid", rid}}, std::nullopt, "main"},
                      Responder([answer](Response r) { answer->set_value(std::move(r)); }));
  {
    // Cancel once the request is on the wire.
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [this] { return slow_arrived; }));
  }
  app->ok("plugin:http|fetch_cancel", {{"rid", rid}});
  // The server still holds its answer back, as `release_slow` is false, so only the cancel can end
  // this wait.
  Response r = future.get();
  EXPECT_TRUE(r.is_error());
  EXPECT_EQ(r.value(), "Request cancelled");
  // Cancelling what is already gone is harmless.
  app->ok("plugin:http|fetch_cancel", {{"rid", rid}});
}

TEST_F(HttpTest, TheHeadAnswersTheCallAndTheBodyFollowsInPieces) {
  auto rid = app->ok("plugin:http|fetch", config(server.origin() + "/stream"));
  // Answered while the server still holds the rest of the body back.
  auto head = app->ok("plugin:http|fetch_send", {{"rid", rid}});
  // Had the send waited for the whole body, the test would hang before this line, since it
  // releases the second piece itself further down.
  EXPECT_EQ(head["status"], 200);
  EXPECT_EQ(piece(head["rid"]),
            (std::variant<std::string, std::string>(std::in_place_index<0>, "first")));
  {
    std::lock_guard lock(mu);
    release_stream = true;
  }
  cv.notify_all();
  std::string rest;
  // The rest may come in more than one read, so pieces are joined until the empty one.
  for (;;) {
    auto p = piece(head["rid"]);
    ASSERT_EQ(p.index(), 0u) << std::get<1>(p);
    if (std::get<0>(p).empty()) break;
    rest += std::get<0>(p);
  }
  EXPECT_EQ(rest, "second");
  app->ok("plugin:http|fetch_cancel_body", {{"rid", head["rid"]}});
  EXPECT_TRUE(all_handles_gone());
}

TEST_F(HttpTest, ABodyOverTheCallersCapIsStoppedNatively) {
  const std::uint64_t cap = std::uint64_t(25) << 20;
  // Declared over the cap: stopped at the head, before the body is read.
  auto rid = app->ok("plugin:http|fetch",
                     config(server.origin() + "/big-declared", {{"maxBodyBytes", cap}}));
  auto head = app->ok("plugin:http|fetch_send", {{"rid", rid}});
  // The head is answered normally even when the declared length, 30 MiB, is over the cap of 25
  // MiB. The refusal comes with the first read.
  EXPECT_EQ(head["status"], 200);
  EXPECT_EQ(piece(head["rid"]),
            (std::variant<std::string, std::string>(std::in_place_index<1>, body_over_cap(cap))));
  app->ok("plugin:http|fetch_cancel_body", {{"rid", head["rid"]}});
  EXPECT_TRUE(all_handles_gone());
  EXPECT_FALSE(big_finished) << big_sent << " bytes went out";

  // Sent without a length: stopped once the count passes the cap, never read whole.
  big_sent = 0;
  rid = app->ok("plugin:http|fetch",
                config(server.origin() + "/big-streamed", {{"maxBodyBytes", cap / 2}}));
  head = app->ok("plugin:http|fetch_send", {{"rid", rid}});
  std::uint64_t got = 0;
  std::string error;
  for (;;) {
    auto p = piece(head["rid"]);
    if (p.index() == 1) {
      error = std::get<1>(p);
      break;
    }
    // An empty piece would mean that the body ended without the cap being applied.
    ASSERT_FALSE(std::get<0>(p).empty()) << "the whole body arrived";
    got += std::get<0>(p).size();
  }
  EXPECT_EQ(error, body_over_cap(cap / 2));
  // The cap here is 13,107,200 bytes. The caller gets at most that much, so the data that crosses
  // the cap is not handed over before the error.
  EXPECT_LE(got, cap / 2);
  app->ok("plugin:http|fetch_cancel_body", {{"rid", head["rid"]}});
  EXPECT_TRUE(all_handles_gone());
  EXPECT_FALSE(big_finished) << big_sent << " bytes went out";
}

TEST_F(HttpTest, CancellingABodyStopsItsTransfer) {
  auto rid = app->ok("plugin:http|fetch", config(server.origin() + "/stream"));
  auto head = app->ok("plugin:http|fetch_send", {{"rid", rid}});
  // Takes the one piece the server has sent, so the next read has nothing to return until it is
  // cancelled.
  EXPECT_EQ(std::get<0>(piece(head["rid"])), "first");
  // A read waits for the held-back piece; cancelling answers it and ends the transfer. Both
  // calls run on the workers, so the cancel may land before the read has found its body: then
  // the read is refused for a body that is gone. Either way the read ends in an error.
  auto answer = std::make_shared<std::promise<Response>>();
  auto waiting = answer->get_future();
  app->t->app->invoke(
      Invocation{"plugin:http|fetch_read_body", {{"rid", head["rid"]}}, std::nullopt, "main"},
      Responder([answer](Response r) { answer->set_value(std::move(r)); }));
  app->ok("plugin:http|fetch_cancel_body", {{"rid", head["rid"]}});
  Response r = waiting.get();
  ASSERT_TRUE(r.is_error());
  const std::string text = r.value().get<std::string>();
  EXPECT_TRUE(text == "Request cancelled" || text.ends_with("is invalid")) << text;
  EXPECT_TRUE(all_handles_gone());
}

}  // namespace
}  // namespace kestrin::services
