#pragma once

#include <chrono>
#include <future>

#include "platform/core/app.h"
#include "platform/core/testing/fake_host.h"

namespace kestrin::testing {

// Builds an App on a queue main thread; `call` dispatches and waits for the answer, running the
// main-thread queue on the calling thread meanwhile.
struct TestApp {
  LoopMainThread main;
  TaskRuntime runtime{2, 2};
  FakeHost host;
  std::unique_ptr<App> app;

  explicit TestApp(Builder builder) {
    main.drain();  // makes this thread the main thread
    host.add_window("main");
    app = builder.build(main, runtime, host);
  }
  ~TestApp() { runtime.shutdown(); }

  Response call(const std::string& command, Json args = Json::object(),
                std::optional<Bytes> body = std::nullopt) {
    auto promise = std::make_shared<std::promise<Response>>();
    auto future = promise->get_future();
    Invocation inv{command, std::move(args), std::move(body), "main"};
    app->invoke(std::move(inv), Responder([promise](Response r) { promise->set_value(r); }));
    while (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) main.drain();
    return future.get();
  }
};

inline AppFolders temp_folders() {
  AppFolders f;
  f.home = "/nonexistent-home";
  f.data = f.home / "data";
  f.cache = f.home / "cache";
  f.log = f.data / "logs";
  return f;
}

}  // namespace kestrin::testing
