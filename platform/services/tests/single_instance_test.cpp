#include "platform/services/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>

#include "platform/services/testing/service_app.h"

namespace kestrin::services {
namespace {

using kestrin::testing::ServiceApp;
using kestrin::testing::TempDir;

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(SingleInstance, ASecondLaunchHandsItsArgumentsToTheFirst) {
  TempDir dir;
  auto folder = dir / "run";
  SingleInstance first(folder, "k");
  std::promise<SingleInstancePayload> got;
  ASSERT_EQ(first.start({{"kestrin"}, "/"}, [&](SingleInstancePayload p) { got.set_value(p); }),
            SingleInstance::Role::kFirst)
      << first.last_error();
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(first.socket_path()) & 0777, 0600u);

  SingleInstance second(folder, "k");
  SingleInstancePayload launch{{"/usr/bin/kestrin", "kestrin://import/42", "fichier-é.wav"},
                               "/home/someone/Music"};
  EXPECT_EQ(second.start(launch, [](SingleInstancePayload) { FAIL(); }),
            SingleInstance::Role::kHandedOver);
  auto received = got.get_future().get();
  EXPECT_EQ(received.args, launch.args);
  EXPECT_EQ(received.cwd, launch.cwd);

  // Another data folder (key) is another instance.
  SingleInstance other(folder, "other");
  EXPECT_EQ(other.start(launch, [](SingleInstancePayload) {}), SingleInstance::Role::kFirst);
}

TEST(SingleInstance, AStaleSocketDoesNotBlockTheNextLaunch) {
  TempDir dir;
  auto folder = dir / "run";
  {
    SingleInstance ended(folder, "k");
    ASSERT_EQ(ended.start({{"a"}, "/"}, [](SingleInstancePayload) {}),
              SingleInstance::Role::kFirst);
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder));  // an instance that ends cleans up
  // A socket file that nobody listens on, as a crashed instance leaves it.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  auto path = (folder / "k.sock").string();
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  SingleInstance next(folder, "k");
  EXPECT_EQ(next.start({{"a"}, "/"}, [](SingleInstancePayload) {}), SingleInstance::Role::kFirst)
      << next.last_error();
}

TEST(SingleInstance, TheSocketFolderMustBePrivateAndOurs) {
  TempDir dir;
  std::filesystem::create_directories(dir / "loose");
  std::filesystem::permissions(dir / "loose", std::filesystem::perms::all);
  EXPECT_FALSE(prepare_private_folder(dir / "loose"));
  EXPECT_EQ(mode_of(dir / "loose"), 0700u);

  std::filesystem::create_directories(dir / "target");
  std::filesystem::create_symlink(dir / "target", dir / "link");
  auto err = prepare_private_folder(dir / "link");
  ASSERT_TRUE(err);
  EXPECT_NE(err->find("is not a folder of ours"), std::string::npos) << *err;
  SingleInstance through_link(dir / "link", "k");
  EXPECT_EQ(through_link.start({{"a"}, "/"}, [](SingleInstancePayload) {}),
            SingleInstance::Role::kUnavailable);
}

TEST(SingleInstance, TheFolderIsUnderTheRuntimeFolderWhenItIsOurs) {
  TempDir runtime;
  auto env_with = [](std::optional<std::string> value) {
    return [value](std::string_view name) -> std::optional<std::string> {
      if (name == "XDG_RUNTIME_DIR") return value;
      return std::nullopt;
    };
  };
  const std::string fallback = "/tmp/app.kestrin.desktop-" + std::to_string(::getuid());
  EXPECT_EQ(single_instance_folder("app.kestrin.desktop", env_with(runtime.path.string())),
            runtime / "app.kestrin.desktop");
  EXPECT_EQ(single_instance_folder("app.kestrin.desktop", env_with(std::nullopt)), fallback);
  EXPECT_EQ(single_instance_folder("app.kestrin.desktop", env_with("relative/run")), fallback);
  EXPECT_EQ(single_instance_folder("app.kestrin.desktop", env_with("/nonexistent/run")), fallback);
}

TEST(SingleInstancePlugin, TheFirstEmitsNewInstanceAndTheSecondExitsZero) {
  TempDir run;
  auto emit = [](AppContext& ctx, const SingleInstancePayload& p) {
    ctx.events().emit("newInstance", p.to_json());
  };
  ServiceApp first{
      {single_instance_plugin(emit, {run.path, SingleInstancePayload{{"k"}, "/"}, {}})}};
  std::mutex mu;
  std::vector<std::pair<std::string, Json>> events;
  first.ctx().events().add_sink(
      [&](const std::string&, const std::string& name, const Json& payload) {
        std::lock_guard lock(mu);
        events.emplace_back(name, payload);
      });

  // The second launch: same home (same data folder), so the same instance.
  std::optional<int> exit_code;
  {
    Builder b(AppIdentity{"Kestrin", "1.9.0", "app.kestrin.desktop"}, first.folders);
    b.plugin(single_instance_plugin(
        emit, {run.path,
               SingleInstancePayload{{"/usr/bin/kestrin", "kestrin://item/abc"}, "/home/u/Music"},
               [&](int code) { exit_code = code; }}));
    kestrin::testing::TestApp second(std::move(b));
  }
  EXPECT_EQ(exit_code, 0);

  // The callback runs on the first's main thread.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    first.t->main.drain();
    std::lock_guard lock(mu);
    if (!events.empty()) break;
    std::this_thread::yield();
  }
  std::lock_guard lock(mu);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "newInstance");
  EXPECT_EQ(events[0].second, Json::parse(R"({"args":["/usr/bin/kestrin","kestrin://item/abc"],
                                               "cwd":"/home/u/Music"})"));
}

}  // namespace
}  // namespace kestrin::services
