/*
 * Drives a headless host over real loopback connections and checks its answers, its refusals and
 * its limits on time and size. The fixture builds an App with a small plugin of its own, runs the
 * main loop and the server on separate threads, and tears them down in a fixed order. Well-formed
 * requests go through httplib; malformed, unfinished or stalled ones go through a raw socket.
 * Commands leave traces in shared fixture state, a run counter and a list of held responders, so a
 * test can tell a request that was refused from one that reached its command.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "platform/core/bridge_body.h"
#include "platform/core/testing/test_app.h"
#include "platform/core/testing/test_hooks_plugin.h"
#include "platform/headless/headless_host.h"
#include "platform/headless/testing/deep_body.h"
#include "tools/asset_table/asset_table_builder.h"

namespace kestrin {
namespace {
namespace fs = std::filesystem;

// A raw connection, for requests no well-behaved client sends.
class Socket {
 public:
  explicit Socket(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect leaves fd_ at -1, which is what ok() reports and what keeps the destructor
    // from closing the descriptor a second time.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  bool send(std::string_view text) {
    // MSG_NOSIGNAL makes a write to a connection the server has closed return an error; otherwise
    // SIGPIPE would end the whole test process.
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // Waits up to `ms` for something to read: the bytes, "" at the end of the stream, nullopt when
  // nothing came.
  std::optional<std::string> receive(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return std::nullopt;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // A reset connection counts as the end of the stream just like an orderly close, so tests that
    // wait for the server to drop them accept either.
    if (n <= 0) return std::string();
    return std::string(buf, static_cast<std::size_t>(n));
  }
  // Everything until the server closes the connection (bounded).
  std::string receive_all() {
    std::string out;
    for (;;) {
      auto got = receive(30'000);
      // Thirty seconds of silence also ends the loop. The bound is on each wait, not on the total,
      // so a server that keeps sending keeps this reading.
      if (!got || got->empty()) return out;
      out += *got;
    }
  }

 private:
  int fd_ = -1;
};

using headless::testing::deep_body;

class HeadlessHostTest : public ::testing::Test {
 protected:
  // Builds from the inside out: asset folder, table, asset service, App, main loop, then the host
  // that needs them all. bind() runs before the server thread starts, so port_ is known before a
  // test forms a request.
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folders.
    dir_ = fs::temp_directory_path() / ("kestrin-headless-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "index.html") << "<html>hi</html>";
    table_ = std::make_unique<tools::BuiltAssetTable>(tools::BuiltAssetTable::from_folder(dir_));
    assets_ = std::make_unique<AssetService>(table_->view(), [](const auto&) { return "csp"; });

    Builder b({"Kestrin", "1.9.0", "app.kestrin.desktop"}, testing::temp_folders());
    b.plugin(kestrin::testing::test_hooks_plugin());
    Plugin counter;
    counter.name = "counter";
    // The run counter is the evidence for refusals: a request turned away in time leaves runs_ as
    // it was.
    counter.commands.add(Command::async("bump", [this](CommandCall&) {
      ++runs_;
      return Response::null();
    }));
    // Starts and never answers while the test holds its responder, as a command can when the
    // program ends under it.
    counter.commands.add(
        Command::later("stall", CommandMode::kAsync, [this](CommandCall&, Responder r) {
          // The command runs on another thread than the test, so the responder is stored under the
          // lock and the test is woken to see it.
          std::lock_guard lock(stalled_mu_);
          stalled_.push_back(std::move(r));
          stalled_cv_.notify_all();
        }));
    // The byte E9 opens a three-byte UTF-8 sequence that never continues, so this name is invalid
    // text inside otherwise valid JSON.
    counter.commands.add(Command::sync("not_utf8", [](CommandCall&) {
      return Response::json(Json{{"name", std::string("caf\xe9")}});
    }));
    // What a raw call brought: its arguments and the size of its body.
    counter.commands.add(Command::sync("raw_args", [](CommandCall& c) {
                           return Response::json(Json{{"args", c.args().all()},
                                                      {"size", c.body() ? c.body()->size() : 0}});
                         }).with_raw_body(1 << 20));
    b.plugin(std::move(counter));
    PermissionSet perms;
    kestrin::testing::grant_test_hooks(perms);
    for (const char* name : {"bump", "stall", "not_utf8", "raw_args"}) perms.grant("counter", name);
    b.permissions(std::move(perms));
    fake_host_.add_window("main");
    app_ = b.build(main_, runtime_, fake_host_);
    // run() holds its thread until main_.stop(), and the test's own thread is busy waiting for
    // HTTP answers, so the loop gets a thread to itself.
    main_thread_ = std::thread([this] { main_.run(); });

    host_ = std::make_unique<headless::HeadlessHost>(*app_, *assets_, "secret");
    port_ = host_->bind();
    ASSERT_GT(port_, 0);
    server_ = std::thread([this] { host_->serve(); });
  }
  // The order matters. host_->stop() makes serve() return so that the join can finish, and the
  // main loop and the runtime end only after the server no longer hands them calls. A test may
  // already have stopped the host; a second stop() is allowed.
  void TearDown() override {
    host_->stop();
    server_.join();
    main_.stop();
    main_thread_.join();
    runtime_.shutdown();
    // Lets go of the unanswered responders while the App still exists.
    stalled_.clear();
    fs::remove_all(dir_);
  }
  httplib::Client client() { return httplib::Client("127.0.0.1", port_); }
  // Builds the request line and a Host field that matches this server. The closing blank line is
  // left to `extra`: passing "\r\n" completes the head, while passing nothing leaves it open.
  std::string head(std::string_view method, std::string_view path,
                   std::string_view extra = "") const {
    return std::string(method) + " " + std::string(path) +
           " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n" + std::string(extra);
  }
  // A quick check that the host still serves. The path decodes to plugin:kestrin-test|echo, as %3A
  // is a colon and %7C a bar. Returns -1 when no answer came at all, which no expected status
  // equals.
  int echo_status() {
    auto res = client().Post("/ipc/plugin%3Akestrin-test%7Cecho", {{"X-Kestrin-Token", "secret"}},
                             "{}", "application/json");
    return res ? res->status : -1;
  }

  // Members are destroyed in reverse order, so the host goes before the App and the asset service
  // before the table whose view it was given. Keep that order when adding fields.
  fs::path dir_;
  std::unique_ptr<tools::BuiltAssetTable> table_;
  std::unique_ptr<AssetService> assets_;
  LoopMainThread main_;
  TaskRuntime runtime_{2, 2};
  kestrin::testing::FakeHost fake_host_;
  std::unique_ptr<App> app_;
  std::thread main_thread_, server_;
  std::unique_ptr<headless::HeadlessHost> host_;
  int port_ = 0;
  // Atomic because the command raises it on another thread than the one that reads it.
  std::atomic<int> runs_{0};
  // Guards stalled_ and pairs with stalled_cv_.
  std::mutex stalled_mu_;
  std::condition_variable stalled_cv_;
  std::vector<Responder> stalled_;
};

TEST_F(HeadlessHostTest, RefusesWrongTokenHostOrOriginWithoutRunningAnything) {
  auto c = client();
  const std::string path = "/ipc/plugin%3Acounter%7Cbump";
  const std::string own = "http://127.0.0.1:" + std::to_string(port_);
  struct Case {
    httplib::Headers headers;
    int status;
  };
  // Only the last case, with the right token and the server's own origin, may run the command;
  // that is why runs_ must be exactly 1 after the loop.
  const Case cases[] = {
      {{}, 403},
      {{{"X-Kestrin-Token", "wrong"}}, 403},
      {{{"X-Kestrin-Token", "secret"}, {"Origin", "http://evil.example"}}, 403},
      {{{"X-Kestrin-Token", "secret"}, {"Host", "evil.example"}}, 403},
      {{{"X-Kestrin-Token", "secret"}, {"Origin", own}}, 200},
  };
  for (const auto& k : cases) {
    auto res = c.Post(path.c_str(), k.headers, "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, k.status);
  }
  EXPECT_EQ(runs_.load(), 1);
  // The stream takes its token from the query, since a browser's EventSource cannot set request
  // headers.
  EXPECT_EQ(c.Get("/events?token=wrong")->status, 403);
}

TEST_F(HeadlessHostTest, AnswersJsonBytesAndErrorValues) {
  auto c = client();
  httplib::Headers token{{"X-Kestrin-Token", "secret"}};
  auto res =
      c.Post("/ipc/plugin%3Akestrin-test%7Cecho", token, R"({"a":[1,"b"]})", "application/json");
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"a":[1,"b"]})");

  std::string bytes(1 << 20, '\0');
  // Multiplying by 7 and keeping the low byte gives 0, 7, 14 up to 252, then 3, and passes through
  // all 256 values. Zero bytes and invalid UTF-8 are therefore included, and any treatment of the
  // body as text would show.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  res = c.Post("/ipc/plugin%3Akestrin-test%7Cecho_bytes", token, bytes, "application/octet-stream");
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_TRUE(res->body == bytes);

  // The error value is the whole body, without a wrapper: the object given as `error` comes back
  // as it was, under status 400.
  res = c.Post("/ipc/plugin%3Akestrin-test%7Cfail", token, R"({"error":{"code":"invalid"}})",
               "application/json");
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(res->body, R"({"code":"invalid"})");

  res = c.Post("/ipc/plugin%3Akestrin-test%7Cforbidden", token, "{}", "application/json");
  EXPECT_EQ(res->status, 400);
  // An error that is a string is still JSON, so the quotes are part of the body.
  EXPECT_EQ(res->body, "\"Command forbidden not allowed by ACL\"");

  res = c.Post("/ipc/no_such", token, "[1]", "application/json");
  EXPECT_EQ(res->status, 400);

  // No such file is in the folder; the path gets index.html, so a page can be loaded at one of its
  // own routes. The policy header is the string the fixture's callback returned.
  res = c.Get("/some/route");
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "<html>hi</html>");
  EXPECT_EQ(res->get_header_value("Content-Security-Policy"), "csp");
}

TEST_F(HeadlessHostTest, StoppingAnswersCallsStillWaitingSoTheServerCanEnd) {
  // The call blocks until it is answered, so it needs its own thread while this one stops the
  // host.
  auto waiting = std::async(std::launch::async, [this] {
    return client().Post("/ipc/plugin%3Acounter%7Cstall", {{"X-Kestrin-Token", "secret"}}, "{}",
                         "application/json");
  });
  {
    std::unique_lock lock(stalled_mu_);
    // Stopping before the command holds its responder would test a call that never started, not
    // one left waiting.
    ASSERT_TRUE(
        stalled_cv_.wait_for(lock, std::chrono::seconds(30), [&] { return !stalled_.empty(); }));
  }
  host_->stop();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "the call waits for ever and holds the server";
  auto res = waiting.get();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(res->body, "\"the program is ending\"");

  // A call that arrives once stopping has begun runs nothing.
  res = client().Post("/ipc/plugin%3Acounter%7Cbump", {{"X-Kestrin-Token", "secret"}}, "{}",
                      "application/json");
  // Once stopping has begun the connection may simply fail, or the call may be answered with an
  // error. Both are fine; what counts is that runs_ stays 0.
  if (res) {
    EXPECT_EQ(res->status, 400);
  }
  EXPECT_EQ(runs_.load(), 0);
}

// Names read from disks and devices need not be UTF-8; they must not fail the answer or the
// thread that emits them.
TEST_F(HeadlessHostTest, TextThatIsNotUtf8ReachesThePageReplaced) {
  auto res = client().Post("/ipc/plugin%3Acounter%7Cnot_utf8", {{"X-Kestrin-Token", "secret"}},
                           "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // The single bad byte becomes EF BF BD, the UTF-8 form of U+FFFD, and the text before it is
  // kept.
  EXPECT_EQ(res->body, "{\"name\":\"caf\xef\xbf\xbd\"}");

  std::promise<void> connected;
  auto stream = std::async(std::launch::async, [&] {
    std::string got;
    bool told = false;
    client().Get("/events?token=secret", [&](const char* data, std::size_t n) {
      got.append(data, n);
      // The receiver runs again for later chunks, and setting a promise twice throws, so `told`
      // lets it through once.
      if (!told && got.find(": connected") != std::string::npos) {
        told = true;
        connected.set_value();
      }
      // Returning true asks for more data. Reading goes on until the event's name and the blank
      // line that ends its frame have both arrived, because a frame may be split over several
      // chunks; false then ends the Get.
      return got.find("event: odd\n") == std::string::npos ||
             got.find("\n\n", got.find("event: odd")) == std::string::npos;
    });
    return got;
  });
  // An event emitted before the stream is open would not reach this reader, so the emit waits for
  // the greeting.
  ASSERT_EQ(connected.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_NO_THROW(app_->context().events().emit("odd", Json(std::string("\xff\xfe"))));
  ASSERT_EQ(stream.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // Neither FF nor FE can occur in UTF-8, so each is replaced on its own and two replacement
  // characters are expected.
  EXPECT_NE(stream.get().find("event: odd\ndata: \"\xef\xbf\xbd\xef\xbf\xbd\"\n\n"),
            std::string::npos);
}

// A body's length is judged before any of it is read: nothing of an oversized body is kept.
// Bytes travel as the raw body, their named arguments as JSON in the URL's query; arguments that
// are too long or not an object are refused before the body is read.
TEST_F(HeadlessHostTest, ARawBodyCarriesItsArgumentsInTheQuery) {
  auto c = client();
  httplib::Headers token{{"X-Kestrin-Token", "secret"}};
  const std::string body(300'000, 'b');
  // The query decodes to {"path":"a/b c"}; the escaped slash and space check that decoding happens
  // before the JSON is parsed. The 300,000 byte body is below the command's own limit of
  // 1,048,576.
  auto res = c.Post("/ipc/plugin%3Acounter%7Craw_args?args=%7B%22path%22%3A%22a%2Fb%20c%22%7D",
                    token, body, "application/octet-stream");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(Json::parse(res->body), Json::parse(R"({"args":{"path":"a/b c"},"size":300000})"));
  res = c.Post("/ipc/plugin%3Acounter%7Craw_args", token, "xy", "application/octet-stream");
  // A missing query means an empty object of arguments, not an error.
  EXPECT_EQ(Json::parse(res->body), Json::parse(R"({"args":{},"size":2})"));

  // Decoded, the braces, quotes, name and colon add 8 characters to the kMaxRawArgs letters, so
  // the arguments are over the limit even when escapes are not counted.
  const std::string too_long = "?args=%7B%22a%22%3A%22" + std::string(kMaxRawArgs, 'x') + "%22%7D";
  struct Case {
    std::string query, answer;
  };
  // In turn: valid JSON that is an array, an object cut short, the parameter given twice, and an
  // escape that is not hexadecimal. They share one answer.
  const Case cases[] = {
      {"?args=%5B1%5D", "\"the request arguments are not a JSON object\""},
      {"?args=%7B", "\"the request arguments are not a JSON object\""},
      {"?args=%7B%7D&args=%7B%7D", "\"the request arguments are not a JSON object\""},
      {"?args=%ZZ", "\"the request arguments are not a JSON object\""},
  };
  for (const auto& k : cases) {
    res = c.Post("/ipc/plugin%3Acounter%7Craw_args" + k.query, token, "x",
                 "application/octet-stream");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << k.query;
    EXPECT_EQ(res->body, k.answer) << k.query;
  }
  res =
      c.Post("/ipc/plugin%3Acounter%7Craw_args" + too_long, token, "x", "application/octet-stream");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(res->body, "\"the request arguments are larger than 8192 bytes\"");
}

TEST_F(HeadlessHostTest, RefusesOversizedBodiesFromTheirLength) {
  const std::string token = "X-Kestrin-Token: secret\r\n";
  struct Case {
    std::string path, type, length, answer;
  };
  // Each row only declares a length: 100 MiB against a 4 MiB limit for JSON, 1 GiB against 64 MiB
  // for the bytes command, and 10 bytes for a command that takes no raw body.
  const Case cases[] = {
      {"/ipc/plugin%3Akestrin-test%7Cecho", "application/json", "104857600",
       "\"the request body is larger than 4194304 bytes\""},
      {"/ipc/plugin%3Akestrin-test%7Cecho_bytes", "application/octet-stream", "1073741824",
       "\"the request body is larger than 67108864 bytes\""},
      {"/ipc/plugin%3Acounter%7Cbump", "application/octet-stream", "10",
       "\"the command takes no raw body\""},
  };
  for (const auto& c : cases) {
    Socket s(port_);
    ASSERT_TRUE(s.ok());
    // No body byte follows the head, so an answer can only come from the declared length; a server
    // that waited for the body would leave this test hanging until its timeout.
    ASSERT_TRUE(s.send(
        head("POST", c.path,
             token + "Content-Type: " + c.type + "\r\nContent-Length: " + c.length + "\r\n\r\n")));
    std::string answer = s.receive_all();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 413 ")) << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\n" + c.answer)) << answer;
  }
  EXPECT_EQ(runs_.load(), 0);
  EXPECT_EQ(echo_status(), 200);
}

// Arrays and objects nested past the limit are refused before any command sees them (a copy of
// such a value overflows a worker's stack), and the host goes on.
TEST_F(HeadlessHostTest, RefusesDeeplyNestedBodies) {
  httplib::Headers token{{"X-Kestrin-Token", "secret"}};
  // At 100,000 levels the array body is 200,007 bytes and the object body 600,007, both well under
  // the 4 MiB limit for JSON, so depth alone is what refuses them.
  for (bool objects : {false, true}) {
    auto res = client().Post("/ipc/plugin%3Akestrin-test%7Cecho", token,
                             deep_body(100'000, objects), "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(res->body, "\"the request body is nested deeper than 128 levels\"");
  }
  // The outer object adds one level to the 120, giving 121, which is still within 128.
  auto res = client().Post("/ipc/plugin%3Akestrin-test%7Cecho", token, deep_body(120, true),
                           "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

// Connections that never finish their head and open event streams take no thread, so every
// other request is still served.
// Every field of a name is checked, not only the first: a second Origin, Host or token that
// disagrees refuses the request.
TEST_F(HeadlessHostTest, RefusesASecondHostOriginOrTokenThatDisagrees) {
  const std::string own = "http://127.0.0.1:" + std::to_string(port_);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  const std::string call = "POST /ipc/plugin%3Acounter%7Cbump HTTP/1.1\r\n";
  const std::string token = "X-Kestrin-Token: secret\r\n";
  // Connection: close makes the server end the connection after its answer, so receive_all()
  // returns without waiting out its timeout.
  const std::string rest = "Content-Length: 2\r\nConnection: close\r\n\r\n{}";
  // The foreign Origin comes once second and once first, so a check that looked only at the first
  // field, or only at the last, would let one of the two through.
  const std::string heads[] = {
      call + host + token + "Origin: " + own + "\r\nOrigin: http://evil.example\r\n" + rest,
      call + host + token + "Origin: http://evil.example\r\nOrigin: " + own + "\r\n" + rest,
      call + host + "Host: evil.example\r\n" + token + rest,
      call + host + token + "X-Kestrin-Token: wrong\r\n" + rest,
  };
  for (const auto& request : heads) {
    Socket s(port_);
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s.send(request));
    EXPECT_TRUE(s.receive_all().starts_with("HTTP/1.1 403")) << request;
  }
  EXPECT_EQ(runs_.load(), 0);
  // The same pieces without the contradicting field succeed, which shows that the extra field
  // caused the refusals above.
  Socket good(port_);
  ASSERT_TRUE(good.send(call + host + token + "Origin: " + own + "\r\n" + rest));
  EXPECT_TRUE(good.receive_all().starts_with("HTTP/1.1 200"));
  EXPECT_EQ(runs_.load(), 1);
}

// What waits for a stream's reader is bounded by bytes: a reader that stops reading is dropped
// once a few large events pile up, however few they are.
TEST_F(HeadlessHostTest, AnEventStreamThatFallsBehindByItsByteLimitIsDropped) {
  headless::HostLimits limits;
  limits.max_queued_event_bytes = std::size_t(4) << 20;
  // A second host on the same App, with its own port and limits; the fixture's host keeps running
  // beside it.
  headless::HeadlessHost small(*app_, *assets_, "secret", limits);
  const int port = small.bind();
  ASSERT_GT(port, 0);
  std::thread serving([&] { small.serve(); });
  Socket stream(port);
  ASSERT_TRUE(stream.ok());
  ASSERT_TRUE(stream.send(
      "GET /events?token=secret HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n"));
  // Events count only once the stream is open, so the greeting is awaited before any are emitted.
  auto first = stream.receive(30'000);
  ASSERT_TRUE(first && first->find(": connected") != std::string::npos);
  const std::string mib(1 << 20, 'e');
  constexpr int kEvents = 64;  // far more than the socket's buffers and the limit together
  for (int i = 0; i < kEvents; ++i) app_->context().events().emit("big", Json(mib));
  const std::string got = stream.receive_all();
  // All 64 frames would come to more than 64 MiB, since each adds framing to its 1 MiB of text.
  // Receiving less shows that the stream was cut short.
  EXPECT_LT(got.size(), std::size_t{kEvents} << 20);
  // The host is a local object and must outlive serve(), so it is stopped and its thread joined
  // before the scope ends.
  small.stop();
  serving.join();
}

TEST_F(HeadlessHostTest, SlowClientsAndEventStreamsHoldNoThread) {
  std::vector<std::unique_ptr<Socket>> held;
  // Forty rounds open 80 connections, within the default limit of 256, so a failure here is not
  // the connection cap at work.
  for (int i = 0; i < 40; ++i) {
    auto slow = std::make_unique<Socket>(port_);
    ASSERT_TRUE(slow->ok());
    // The blank line that would end the head is never sent, so the request stays unfinished.
    ASSERT_TRUE(slow->send("POST /ipc/plugin%3Acounter%7Cbump HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    held.push_back(std::move(slow));
    auto stream = std::make_unique<Socket>(port_);
    ASSERT_TRUE(stream->ok());
    ASSERT_TRUE(stream->send(head("GET", "/events?token=secret", "\r\n")));
    auto first = stream->receive(30'000);
    ASSERT_TRUE(first && first->find(": connected") != std::string::npos);
    // Keeping the sockets in `held` leaves them open on this side while the requests below are
    // made.
    held.push_back(std::move(stream));
  }
  EXPECT_EQ(echo_status(), 200);
  EXPECT_EQ(client().Get("/")->status, 200);
}

// A head trickled one line at a time is cut at its deadline, however often lines arrive.
TEST_F(HeadlessHostTest, AHeadTrickledLineByLineIsCutAtItsDeadline) {
  headless::HeadlessHost quick(*app_, *assets_, "secret",
                               headless::HostLimits{std::chrono::milliseconds(300)});
  const int port = quick.bind();
  ASSERT_GT(port, 0);
  std::thread serving([&] { quick.serve(); });
  Socket s(port);
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(s.send("POST /ipc/plugin%3Acounter%7Cbump HTTP/1.1\r\n"));
  bool closed = false;
  // 600 rounds of up to 50 ms bound the test at about 30 seconds. With a 300 ms deadline the close
  // is expected after some six rounds.
  for (int line = 0; line < 600 && !closed; ++line) {
    // The wait doubles as the pause between lines. Silence means another line is sent, an empty
    // result means the server has closed, and actual bytes are passed over until the close
    // follows.
    auto got = s.receive(50);
    if (got && got->empty()) closed = true;
    // The result is ignored because the server may close just before the write; the next receive()
    // then reports it.
    if (!got) s.send("X-Trickle-" + std::to_string(line) + ": 1\r\n");
  }
  EXPECT_TRUE(closed) << "the connection outlived its head deadline";
  EXPECT_EQ(runs_.load(), 0);
  quick.stop();
  serving.join();
}

}  // namespace
}  // namespace kestrin
