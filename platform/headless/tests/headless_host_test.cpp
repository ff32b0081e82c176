#include <gtest/gtest.h>
#include <httplib.h>

#include <unistd.h>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "platform/core/testing/test_app.h"
#include "platform/core/testing/test_hooks_plugin.h"
#include "platform/headless/headless_host.h"
#include "tools/asset_table/asset_table_builder.h"

namespace kestrin {
namespace {
namespace fs = std::filesystem;

class HeadlessHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kestrin-headless-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "index.html") << "<html>hi</html>";
    table_ = std::make_unique<tools::BuiltAssetTable>(tools::BuiltAssetTable::from_folder(dir_));
    assets_ = std::make_unique<AssetService>(table_->view(), [](const auto&) { return "csp"; });

    Builder b({"Kestrin", "1.9.0", "app.kestrin.desktop"}, testing::temp_folders());
    b.plugin(kestrin::testing::test_hooks_plugin());
    Plugin counter;
    counter.name = "counter";
    counter.commands.add(Command::async("bump", [this](CommandCall&) {
      ++runs_;
      return Response::null();
    }));
    // Starts and never answers while the test holds its responder, as a command can when the
    // program ends under it.
    counter.commands.add(
        Command::later("stall", CommandMode::kAsync, [this](CommandCall&, Responder r) {
          std::lock_guard lock(stalled_mu_);
          stalled_.push_back(std::move(r));
          stalled_cv_.notify_all();
        }));
    counter.commands.add(Command::sync("not_utf8", [](CommandCall&) {
      return Response::json(Json{{"name", std::string("caf\xe9")}});
    }));
    b.plugin(std::move(counter));
    PermissionSet perms;
    kestrin::testing::grant_test_hooks(perms);
    for (const char* name : {"bump", "stall", "not_utf8"}) perms.grant("counter", name);
    b.permissions(std::move(perms));
    fake_host_.add_window("main");
    app_ = b.build(main_, runtime_, fake_host_);
    main_thread_ = std::thread([this] { main_.run(); });

    host_ = std::make_unique<headless::HeadlessHost>(*app_, *assets_, "secret");
    port_ = host_->bind();
    ASSERT_GT(port_, 0);
    server_ = std::thread([this] { host_->serve(); });
  }
  void TearDown() override {
    host_->stop();
    server_.join();
    main_.stop();
    main_thread_.join();
    runtime_.shutdown();
    stalled_.clear();
    fs::remove_all(dir_);
  }
  httplib::Client client() { return httplib::Client("127.0.0.1", port_); }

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
  std::atomic<int> runs_{0};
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
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  res = c.Post("/ipc/plugin%3Akestrin-test%7Cecho_bytes", token, bytes, "application/octet-stream");
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_TRUE(res->body == bytes);

  res = c.Post("/ipc/plugin%3Akestrin-test%7Cfail", token, R"({"error":{"code":"invalid"}})",
               "application/json");
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(res->body, R"({"code":"invalid"})");

  res = c.Post("/ipc/plugin%3Akestrin-test%7Cforbidden", token, "{}", "application/json");
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(res->body, "\"Command forbidden not allowed by ACL\"");

  res = c.Post("/ipc/no_such", token, "[1]", "application/json");
  EXPECT_EQ(res->status, 400);

  res = c.Get("/some/route");
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "<html>hi</html>");
  EXPECT_EQ(res->get_header_value("Content-Security-Policy"), "csp");
}

TEST_F(HeadlessHostTest, StoppingAnswersCallsStillWaitingSoTheServerCanEnd) {
  auto waiting = std::async(std::launch::async, [this] {
    return client().Post("/ipc/plugin%3Acounter%7Cstall", {{"X-Kestrin-Token", "secret"}}, "{}",
                         "application/json");
  });
  {
    std::unique_lock lock(stalled_mu_);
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
  if (res) EXPECT_EQ(res->status, 400);
  EXPECT_EQ(runs_.load(), 0);
}

// Names read from disks and devices need not be UTF-8; they must not fail the answer or the
// thread that emits them.
TEST_F(HeadlessHostTest, TextThatIsNotUtf8ReachesThePageReplaced) {
  auto res = client().Post("/ipc/plugin%3Acounter%7Cnot_utf8", {{"X-Kestrin-Token", "secret"}},
                           "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "{\"name\":\"caf\xef\xbf\xbd\"}");

  std::promise<void> connected;
  auto stream = std::async(std::launch::async, [&] {
    std::string got;
    bool told = false;
    client().Get("/events?token=secret", [&](const char* data, std::size_t n) {
      got.append(data, n);
      if (!told && got.find(": connected") != std::string::npos) {
        told = true;
        connected.set_value();
      }
      return got.find("event: odd\n") == std::string::npos ||
             got.find("\n\n", got.find("event: odd")) == std::string::npos;
    });
    return got;
  });
  ASSERT_EQ(connected.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_NO_THROW(app_->context().events().emit("odd", Json(std::string("\xff\xfe"))));
  ASSERT_EQ(stream.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_NE(stream.get().find("event: odd\ndata: \"\xef\xbf\xbd\xef\xbf\xbd\"\n\n"),
            std::string::npos);
}

}  // namespace
}  // namespace kestrin
