#include <gtest/gtest.h>
#include <httplib.h>

#include <unistd.h>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/core/testing/test_app.h"
#include "platform/headless/headless_host.h"
#include "src/testing/test_hooks_plugin.h"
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
    b.plugin(std::move(counter));
    PermissionSet perms;
    kestrin::testing::grant_test_hooks(perms);
    perms.grant("counter", "bump");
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

}  // namespace
}  // namespace kestrin
