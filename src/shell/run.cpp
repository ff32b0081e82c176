/*
 * Drives the process from its first step to its exit. Crash hook and in-memory logging come before
 * everything that can fail; folders, desktop entry and plugins follow, then the context, whose
 * permissions go into the builder before the host loop receives both. The context is built on a
 * helper thread, and a `ContextJob` carries the build function there and the result or a failure
 * flag back.
 */
#include "src/shell/run.h"

#include <pthread.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "platform/core/fs/fs.h"
#include "platform/core/log.h"
#include "platform/core/os_error.h"
#include "src/app_plugins.h"
#include "src/shell/crash_log.h"
#include "src/shell/desktop_entry.h"
#include "src/shell/session_log.h"
#include "src/shell/setup.h"

namespace kestrin::shell {
namespace {

// Lives on the stack of `build_context_on_large_stack`, which reads it only after joining the
// thread, so its fields need no lock.
struct ContextJob {
  const std::function<app::ApplicationContext()>* build;
  std::optional<app::ApplicationContext> result;
  bool failed = false;
};

// An exception must not leave a thread's start routine, so both handlers turn it into a crash
// record and a flag.
void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->result.emplace((*job->build)());
  } catch (const std::exception& e) {
    record_panic(fmt::format("panicked at <generated application context>:\n{}", e.what()));
    job->failed = true;
  } catch (...) {
    record_panic("panicked at <generated application context>:\nunknown error");
    job->failed = true;
  }
  return nullptr;
}

[[noreturn]] void restart(char** argv) {
  // A successful `execv` replaces the process image, and with it any output still in stdio
  // buffers; it returns only on failure.
  std::fflush(nullptr);
  ::execv("/proc/self/exe", argv);
  log::error("app_lib", "Could not restart: {}", os_error_text(errno));
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace

app::ApplicationContext build_context_on_large_stack(
    const std::function<app::ApplicationContext()>& build) {
  ContextJob job{&build, std::nullopt, false};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread;
  int err = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  // `pthread_create` returns its error and leaves `errno` alone.
  if (err != 0) panic("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (job.failed) {
    std::fputs("the generated application context panicked during creation\n", stderr);
    std::fflush(nullptr);
    std::_Exit(101);
  }
  // Holds a value here, because the thread either filled it or set `failed`.
  return std::move(*job.result);
}

void run(int argc, char** argv, const HostLoop& host_loop) {
  (void)argc;
  install_crash_hook();
  begin_session_log(log::Level::kInfo);

  auto identity = app::identity();
  auto folders = AppFolders::resolve(identity.bundle_id, AppFolders::process_env());
  if (!folders) panic("could not find the home folder for the application's folders");
  // So the user's file manager offers "Open With Kestrin" for sound files, wherever this
  // program was built or copied to.
  std::error_code ec;
  auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    auto entry = install_desktop_entry(*fs::posix_fs(), AppFolders::process_env(), program);
    if (!entry) log::warn("app_lib", "Could not install the desktop entry: {}", entry.error());
  }
  Builder builder(identity, *folders);
  app::register_plugins(builder);

  app::ApplicationContext context =
      build_context_on_large_stack([] { return app::build_context(); });
  builder.permissions(context.permissions);

  int status = 0;
  try {
    status = host_loop(builder, context);
  } catch (const std::exception& e) {
    panic(fmt::format("error while running the application: {}", e.what()));
  }
  // The flag is set at the exit event, so it can be read only once the host loop has returned.
  if (restart_requested_at_exit()) restart(argv);
  std::fflush(nullptr);
  // `_Exit` runs no static destructors and flushes no stdio buffers, hence the flush above.
  std::_Exit(status);
}

}  // namespace kestrin::shell
