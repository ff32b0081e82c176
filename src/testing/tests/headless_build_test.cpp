#include <gtest/gtest.h>
#include <httplib.h>

#include <cctype>
#include <string>
#include <thread>

#include "platform/core/testing/fake_host.h"
#include "platform/core/testing/temp_dir.h"
#include "platform/headless/headless_host.h"
#include "platform/headless/testing/deep_body.h"
#include "src/context/context.h"
#include "src/testing/headless_build.h"

namespace kestrin {
namespace {

using headless::testing::deep_body;

// Every command of every plugin of the real program, reached with a body nested far too deep:
// each call is answered with an error and the host goes on.
std::string encode(std::string_view command) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : command) {
    if (std::isalnum(c) || c == '_' || c == '-' || c == '.') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

TEST(EveryCommand, ADeepBodyIsRefusedAndTheHostGoesOn) {
  testing::TempDir home;
  auto folders = *AppFolders::resolve("app.kestrin.desktop", [&](std::string_view name) {
    return name == "HOME" ? std::optional<std::string>(home.path.string()) : std::nullopt;
  });
  auto context = app::build_context();
  Builder builder(context.identity, folders);
  testing::register_headless_build(builder, context.permissions);

  LoopMainThread main_thread;
  TaskRuntime runtime;
  testing::FakeHost window_host;
  window_host.add_window("main");
  auto application = builder.build(main_thread, runtime, window_host);
  std::thread main_loop([&] { main_thread.run(); });

  headless::HeadlessHost host(*application, *context.assets, "secret");
  const int port = host.bind();
  ASSERT_GT(port, 0);
  std::thread server([&] { host.serve(); });

  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(std::chrono::seconds(60));
  const httplib::Headers token{{"X-Kestrin-Token", "secret"}};
  const std::string bodies[] = {deep_body(100'000, false), deep_body(100'000, true)};
  const auto commands = application->command_names();
  ASSERT_GT(commands.size(), 100u);
  for (const auto& command : commands) {
    for (const auto& body : bodies) {
      auto res = client.Post(("/ipc/" + encode(command)).c_str(), token, body, "application/json");
      ASSERT_TRUE(res) << command << ": no answer";
      EXPECT_EQ(res->status, 400) << command;
      EXPECT_EQ(res->body, "\"the request body is nested deeper than 128 levels\"") << command;
    }
  }
  auto alive = client.Post("/ipc/plugin%3Akestrin-test%7Cecho", token, R"({"still":"here"})",
                           "application/json");
  ASSERT_TRUE(alive);
  EXPECT_EQ(alive->body, R"({"still":"here"})");

  host.stop();
  server.join();
  application->run_event({RunEvent::Kind::kExit, ""});
  main_thread.stop();
  main_loop.join();
  runtime.shutdown();
}

}  // namespace
}  // namespace kestrin
