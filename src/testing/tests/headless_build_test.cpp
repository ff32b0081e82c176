/*
 * Runs the program's registration behind an HTTP host and calls its commands over loopback.
 * HeadlessProgram keeps a main loop and a server on threads of their own, and post() sends one
 * command with a JSON body and returns the HTTP answer. One test sends overdeep bodies to every
 * registered command; the other checks the stem commands' answers.
 */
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
  // Unsigned, because a negative char is not allowed in std::isalnum and would index kHex out of
  // range.
  for (unsigned char c : command) {
    if (std::isalnum(c) || c == '_' || c == '-' || c == '.') {
      out.push_back(static_cast<char>(c));
    } else {
      // Plugin commands contain a colon and a bar: `plugin:kestrin-test|echo` becomes
      // `plugin%3Akestrin-test%7Cecho`.
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The real program's registration behind the headless host, on a temporary home.
struct HeadlessProgram {
  testing::TempDir home;
  app::ApplicationContext context = app::build_context();
  // The main thread, runtime and window host are declared before the application built on them, so
  // they are destroyed after it.
  LoopMainThread main_thread;
  TaskRuntime runtime;
  testing::FakeHost window_host;
  std::unique_ptr<App> application;
  std::thread main_loop;
  std::unique_ptr<headless::HeadlessHost> host;
  std::thread server;
  std::unique_ptr<httplib::Client> client;
  const httplib::Headers token{{"X-Kestrin-Token", "secret"}};

  HeadlessProgram() {
    // Only HOME resolves. Every other variable reads as unset, so the user's environment cannot
    // move the folders out of the temporary home.
    auto folders = *AppFolders::resolve("app.kestrin.desktop", [&](std::string_view name) {
      return name == "HOME" ? std::optional<std::string>(home.path.string()) : std::nullopt;
    });
    Builder builder(context.identity, folders);
    testing::register_headless_build(builder, context.permissions);
    window_host.add_window("main");
    application = builder.build(main_thread, runtime, window_host);
    main_loop = std::thread([this] { main_thread.run(); });
    host = std::make_unique<headless::HeadlessHost>(*application, *context.assets, "secret");
    // Bound before the server thread starts, so the port is known when the client is made.
    const int port = host->bind();
    // An EXPECT, since gtest's fatal ASSERT macros contain a return that does not compile in a
    // constructor.
    EXPECT_GT(port, 0);
    server = std::thread([this] { host->serve(); });
    client = std::make_unique<httplib::Client>("127.0.0.1", port);
    client->set_read_timeout(std::chrono::seconds(60));
  }
  ~HeadlessProgram() {
    // The order matters. The server is stopped and joined first, so no new command arrives; the
    // exit event then runs while the main loop is still going; the loop and the runtime stop last.
    // Both joins are needed, because destroying a joinable std::thread ends the process.
    host->stop();
    server.join();
    application->run_event({RunEvent::Kind::kExit, ""});
    main_thread.stop();
    main_loop.join();
    runtime.shutdown();
  }
  httplib::Result post(std::string_view command, const std::string& body) {
    return client->Post(("/ipc/" + encode(command)).c_str(), token, body, "application/json");
  }
};

TEST(EveryCommand, ADeepBodyIsRefusedAndTheHostGoesOn) {
  HeadlessProgram program;
  const std::string bodies[] = {deep_body(100'000, false), deep_body(100'000, true)};
  const auto commands = program.application->command_names();
  // Without a floor on the count, a nearly empty list would let the loop pass while testing almost
  // nothing.
  ASSERT_GT(commands.size(), 100u);
  for (const auto& command : commands) {
    for (const auto& body : bodies) {
      auto res = program.post(command, body);
      ASSERT_TRUE(res) << command << ": no answer";
      EXPECT_EQ(res->status, 400) << command;
      // The same text is expected whatever the command, so the refusal comes from the shared body
      // check and not from a command's own arguments. The quotes belong to the answer, which is a
      // JSON string.
      EXPECT_EQ(res->body, "\"the request body is nested deeper than 128 levels\"") << command;
    }
  }
  auto alive = program.post("plugin:kestrin-test|echo", R"({"still":"here"})");
  ASSERT_TRUE(alive);
  EXPECT_EQ(alive->body, R"({"still":"here"})");
}

TEST(StemCommands, AnswerOverTheHeadlessHost) {
  HeadlessProgram program;
  auto runtime = program.post("stems_runtime", "{}");
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->status, 200) << runtime->body;
  const auto reply = Json::parse(runtime->body);
  EXPECT_EQ(reply["engine"], "desktop");
  EXPECT_TRUE(reply["onnxThreads"].is_null());

  auto status = program.post("stems_model_status", "{}");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200) << status->body;
  const auto models = Json::parse(status->body);
  ASSERT_EQ(models["models"].size(), 3u);
  // The temporary home starts out empty, so no pack is found.
  EXPECT_EQ(models["models"][1]["state"], "absent");
  EXPECT_EQ(models["sidecar_available"], true);

  auto cancel = program.post("stems_cancel", R"({"jobId":"a b"})");
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->status, 400);
  // The space makes the id invalid, and the command's error text comes back as a JSON string.
  EXPECT_EQ(cancel->body, R"("Invalid job id 'a b'")");
}

}  // namespace
}  // namespace kestrin
