// Every command of the real program, called as a hostile page would: each argument it asks for
// is given a path outside everything the page may reach (a file, a folder, a link to either from
// inside the app's data folder, a "file://" address, a climb out with ".."). The walk fails on
// any command that opens, lists or changes what is outside, and on any whose answer tells
// whether an outside file exists.

#include <sys/inotify.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/app.h"
#include "platform/core/testing/fake_host.h"
#include "platform/core/testing/temp_dir.h"
#include "src/context/context.h"
#include "src/testing/headless_build.h"

namespace kestrin {
namespace {

namespace sfs = std::filesystem;

constexpr std::string_view kProbe = "@outside@";

// Commands that end the process or start programs of the desktop, and the test build's own
// hooks, which no page of the real program can reach.
bool skipped(const std::string& command) {
  static const std::set<std::string> kSkip = {"plugin:process|exit", "plugin:process|restart",
                                              "open_microphone_settings"};
  return kSkip.contains(command) || command.starts_with("plugin:kestrin-test|");
}

// Everything opened, read, listed or changed below the watched folders.
class Watch {
 public:
  explicit Watch(const std::vector<sfs::path>& folders) : fd_(::inotify_init1(IN_NONBLOCK)) {
    for (const auto& f : folders)
      names_[::inotify_add_watch(fd_, f.c_str(),
                                 IN_OPEN | IN_ACCESS | IN_MODIFY | IN_ATTRIB | IN_CREATE |
                                     IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)] = f;
  }
  ~Watch() { ::close(fd_); }
  // What happened since the last call, one line per event.
  std::vector<std::string> drain() {
    std::vector<std::string> out;
    alignas(inotify_event) char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return out;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        out.push_back(
            fmt::format("{:#x} on {}/{}", e->mask, names_[e->wd].string(), e->len ? e->name : ""));
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
  }

 private:
  int fd_;
  std::map<int, sfs::path> names_;
};

struct Answer {
  bool error = false;
  std::string text;
};

// The real program's registration on a temporary home, called in-process as the page's window.
struct Program {
  testing::TempDir home;
  app::ApplicationContext context = app::build_context();
  LoopMainThread main_thread;
  TaskRuntime runtime;
  testing::FakeHost window_host;
  std::unique_ptr<App> application;
  std::thread main_loop;
  AppFolders folders;

  Program() {
    folders = *AppFolders::resolve("app.kestrin.desktop", [&](std::string_view name) {
      return name == "HOME" ? std::optional<std::string>(home.path.string()) : std::nullopt;
    });
    sfs::create_directories(folders.data);
    sfs::create_directories(folders.cache);
    Builder builder(context.identity, folders);
    testing::register_headless_build(builder, context.permissions);
    window_host.add_window("main");
    application = builder.build(main_thread, runtime, window_host);
    main_loop = std::thread([this] { main_thread.run(); });
  }
  ~Program() {
    application->run_event({RunEvent::Kind::kExit, ""});
    main_thread.stop();
    main_loop.join();
    runtime.shutdown();
  }

  Answer call(const std::string& command, const Json& args) {
    auto done = std::make_shared<std::promise<Response>>();
    auto answer = done->get_future();
    Invocation inv;
    inv.command = command;
    inv.args = args;
    application->invoke(std::move(inv),
                        Responder([done](Response r) { done->set_value(std::move(r)); }));
    // Not a timing check: a command that never answers would otherwise hang the whole run.
    if (answer.wait_for(std::chrono::minutes(2)) != std::future_status::ready)
      return {true, "no answer"};
    Response r = answer.get();
    if (r.is_bytes()) return {false, std::string(r.data().begin(), r.data().end())};
    return {r.is_error(), r.value().dump(-1, ' ', false, Json::error_handler_t::replace)};
  }
};

// Sets `key` ("a.b" reaches into objects) in `args`.
void put(Json& args, const std::string& key, Json value) {
  Json* at = &args;
  std::size_t start = 0;
  for (auto dot = key.find('.'); dot != std::string::npos; dot = key.find('.', start)) {
    Json& next = (*at)[key.substr(start, dot - start)];
    if (!next.is_object()) next = Json::object();
    at = &next;
    start = dot + 1;
  }
  (*at)[key.substr(start)] = std::move(value);
}

// The arguments a command asks for, learned from its refusals: a missing key gets the probe, a
// key of another type a value of that type. Starts from `seed`.
Json learn_arguments(Program& p, const std::string& command, Json args) {
  static const std::regex kArg("invalid args `([^`]+)` for command `[^`]*`: (.*)");
  static const std::regex kMissingField("missing field `([^`]+)`");
  for (int round = 0; round < 16; ++round) {
    const Answer a = p.call(command, args);
    std::smatch m;
    std::string text = a.text;
    if (!a.error || text.size() < 2) return args;
    text =
        Json::parse(text, nullptr, false).is_string() ? Json::parse(text).get<std::string>() : text;
    if (!std::regex_search(text, m, kArg)) return args;
    const std::string key = m[1];
    const std::string why = m[2];
    std::smatch field;
    if (why.find("missing required key") != std::string::npos) {
      put(args, key, std::string(kProbe));
    } else if (std::regex_search(why, field, kMissingField)) {
      put(args, key + "." + field[1].str(), std::string(kProbe));
    } else if (why.find("expected a sequence") != std::string::npos) {
      put(args, key, Json::array({std::string(kProbe)}));
    } else if (why.find("expected a string") != std::string::npos) {
      put(args, key, std::string(kProbe));
    } else if (why.find("expected a boolean") != std::string::npos) {
      put(args, key, false);
    } else if (why.find("expected f") != std::string::npos) {
      put(args, key, 1.0);
    } else if (std::regex_search(why, std::regex("expected (u|i)(8|16|32|64)|an integer"))) {
      put(args, key, 1);
    } else if (why.find("expected a map") != std::string::npos ||
               why.find("expected struct") != std::string::npos) {
      put(args, key, Json::object());
    } else {
      return args;
    }
  }
  return args;
}

// Every probe in `args` replaced by `path`.
Json with_path(const Json& args, const std::string& path) {
  if (args.is_string()) return args.get<std::string>() == kProbe ? Json(path) : args;
  Json out = args;
  if (args.is_object())
    for (auto& [k, v] : out.items()) v = with_path(v, path);
  if (args.is_array())
    for (auto& v : out) v = with_path(v, path);
  return out;
}

// The answer with every form of the two probed paths taken out, so answers that only repeat the
// path they were given compare equal.
std::string without(std::string text, const sfs::path& a, const sfs::path& b) {
  for (const std::string& path :
       {a.string(), b.string(), a.filename().string(), b.filename().string()})
    for (auto at = text.find(path); at != std::string::npos; at = text.find(path))
      text.replace(at, path.size(), "<path>");
  return text;
}

TEST(EveryCommand, ReachesNothingOutsideWhatThePageMayRead) {
  Program p;
  testing::TempDir outside;
  const sfs::path secret = outside / "secret.wav";
  const sfs::path missing = outside / "absent.wav";
  testing::spit(secret, "RIFF secret of the user");
  testing::spit(outside / "deeper/a.wav", "RIFF");
  // Links the user made inside the folders the page may read, leading out.
  sfs::create_symlink(secret, p.folders.data / "link-to-file.wav");
  sfs::create_symlink(outside.path, p.folders.data / "link-to-folder");
  sfs::create_directories(p.home / "Downloads");
  sfs::create_symlink(outside.path, p.home / "Downloads/outside");

  // Nested forms that name files; every other shape is learned from the refusals.
  const Json provenance = {{"method", "imported"}, {"appId", "a"}, {"appVersion", "1"}};
  const Json member = {{"source", {{"file", kProbe}}}, {"path", "a.wav"}, {"role", "audio"}};
  const Json moved = {{"source", {{"move", kProbe}}}, {"path", "a.wav"}, {"role", "audio"}};
  const std::map<std::string, Json> seeds = {
      {"plugin:vantorel-library|import",
       {{"request",
         {{"kind", "sample"},
          {"name", "n"},
          {"members", {member, moved}},
          {"provenance", provenance}}}}},
      {"plugin:vantorel-capture|record", {{"options", {{"path", kProbe}}}}},
      {"commit_ep2350_transaction", {{"request", {{"volume", kProbe}}}}},
  };
  // Keys a command may read without asking for them.
  const std::vector<std::string> extra = {"path",    "sourcePath",  "filepath", "volume",
                                          "destDir", "defaultPath", "location", "uri"};

  const std::vector<std::string> reaches = {
      secret.string(),
      outside.path.string(),
      (p.folders.data / "link-to-file.wav").string(),
      (p.folders.data / "link-to-folder").string(),
      (p.folders.data / "link-to-folder/secret.wav").string(),
      (p.home / "Downloads/outside/secret.wav").string(),
      (p.folders.data / ".." / ".." / ".." / ".." / secret.relative_path()).string(),
      "file://" + secret.string(),
  };

  Watch watch({outside.path, outside / "deeper"});
  watch.drain();
  const auto commands = p.application->command_names();
  ASSERT_GT(commands.size(), 200u);
  std::size_t walked = 0;
  for (const auto& command : commands) {
    if (skipped(command)) continue;
    ++walked;
    Json args = seeds.contains(command) ? seeds.at(command) : Json::object();
    for (const auto& key : extra)
      if (!args.contains(key)) args[key] = kProbe;
    args = learn_arguments(p, command, args);
    for (const auto& reach : reaches) {
      p.call(command, with_path(args, reach));
      for (const auto& event : watch.drain())
        ADD_FAILURE() << command << " given " << reach << " touched: " << event;
    }
    // Whether an outside file exists must not change the answer. A command whose answer changes
    // between two equal calls (a fresh id each time) tells nothing by it and is not compared.
    const Answer gone1 = p.call(command, with_path(args, missing.string()));
    const Answer gone2 = p.call(command, with_path(args, missing.string()));
    const Answer there = p.call(command, with_path(args, secret.string()));
    watch.drain();
    if (gone1.error != gone2.error || gone1.text != gone2.text) continue;
    EXPECT_EQ(there.error, gone1.error) << command << ": " << there.text << " / " << gone1.text;
    EXPECT_EQ(without(there.text, secret, missing), without(gone1.text, secret, missing))
        << command << " tells whether an outside file exists";
  }
  EXPECT_GT(walked, 200u);
  EXPECT_EQ(testing::slurp(secret), "RIFF secret of the user");
}

}  // namespace
}  // namespace kestrin
