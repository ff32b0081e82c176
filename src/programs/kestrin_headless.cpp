// kestrin-headless: the App behind a loopback HTTP host, for end-to-end tests.
// Prints its page URL as the first line of standard output; ends on SIGTERM, SIGINT or when
// standard input closes. HOME and the XDG variables decide its folders.
// `--stem-catalogue <file>` replaces the compiled-in splitter-pack catalogue and lets its packs
// download over plain HTTP from 127.0.0.1 or ::1 only, for tests that serve a pack themselves.
// `--allow-fetch http://127.0.0.1:<port>` adds that loopback service to the HTTP client's fetch
// scope, for tests that stand in for a web service through the page's native client.
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/core/app.h"
#include "platform/core/testing/fake_host.h"
#include "platform/headless/headless_host.h"
#include "src/context/context.h"
#include "src/testing/headless_build.h"
#include "src/testing/stems_test_catalogue.h"

using namespace kestrin;

int main(int argc, char** argv) {
  // Signals are taken by one waiting thread; every other thread inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  // After the mask: setting up the stem environment may start threads.
  std::shared_ptr<const stems::Env> stems_env;
  std::vector<std::string> fetch_origins;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--allow-fetch" && i + 1 < argc) {
      const std::string origin = argv[++i];
      // Only this machine's loopback address, on a port: a test switch never opens the world.
      const std::string_view prefix = "http://127.0.0.1:";
      const auto port = std::string_view(origin).substr(std::min(origin.size(), prefix.size()));
      if (!origin.starts_with(prefix) || port.empty() || port.size() > 5 ||
          port.find_first_not_of("0123456789") != std::string_view::npos) {
        std::fprintf(stderr, "kestrin-headless: --allow-fetch takes http://127.0.0.1:<port>\n");
        return 2;
      }
      fetch_origins.push_back(origin);
      continue;
    }
    if (std::string_view(argv[i]) == "--stem-catalogue" && i + 1 < argc) {
      auto env = testing::loopback_stems_env(argv[++i]);
      if (!env) {
        std::fprintf(stderr, "kestrin-headless: the stem catalogue: %s\n", env.error().c_str());
        return 2;
      }
      stems_env = *env;
    }
    // Any other argument is the launch's own (a deep link), handed on as the app receives it.
  }

  auto context = app::build_context();
  auto folders = AppFolders::resolve(context.identity.bundle_id, AppFolders::process_env());
  if (!folders) {
    std::fprintf(stderr, "kestrin-headless: no home folder\n");
    return 1;
  }

  for (const auto& origin : fetch_origins)
    for (const char* command :
         {"fetch", "fetch_send", "fetch_read_body", "fetch_cancel", "fetch_cancel_body"})
      context.permissions.grant("http", command, {"main"},
                                Scope{{Json{{"url", origin + "/*"}}}, {}});

  Builder builder(context.identity, *folders);
  testing::register_headless_build(builder, context.permissions, stems_env);

  LoopMainThread main_thread;
  TaskRuntime runtime;
  // The page in the browser stands in for window `main`; dialogs answer from the fake's script.
  testing::FakeHost window_host;
  window_host.add_window("main");
  auto application = builder.build(main_thread, runtime, window_host);

  headless::HeadlessHost host(*application, *context.assets, headless::random_token());
  if (host.bind() < 0) {
    std::fprintf(stderr, "kestrin-headless: cannot bind 127.0.0.1\n");
    return 1;
  }
  std::printf("%s\n", host.page_url().c_str());
  std::fflush(stdout);

  int exit_code = 0;
  auto request_stop = [&] {
    host.stop();
    main_thread.stop();
  };
  application->context().set_exit_handler([&](int code) {
    exit_code = code;
    request_stop();
  });

  std::thread server([&] {
    if (!host.serve()) exit_code = 1;
    main_thread.stop();
  });
  // These two block in calls that cannot be interrupted; they end with the process.
  std::thread([&] {
    char buf[256];
    while (read(STDIN_FILENO, buf, sizeof buf) > 0) {
    }
    main_thread.post(request_stop);
  }).detach();
  std::thread([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    main_thread.post(request_stop);
  }).detach();

  main_thread.post([&] { application->run_event({RunEvent::Kind::kReady, ""}); });
  main_thread.run();
  application->run_event({RunEvent::Kind::kExit, ""});
  host.stop();
  server.join();
  runtime.shutdown();
  std::fflush(stdout);
  _exit(exit_code);
}
