/*
 * Tests how an app takes a command call from its name to an answer: finding the command, checking
 * the grant, the arguments, the declared paths and the raw body, running the handler, and turning
 * failures into error values. A typical test fills a Builder, hands it to a TestApp and reads the
 * Response that call() gives back. Handlers and hooks refer to locals of the test, so those locals
 * are declared before the TestApp and outlive it. The closing tests take Responder and EventBus
 * alone: one answer for each responder, and no delivery once a sink is removed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <expected>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "platform/core/testing/test_app.h"

namespace kestrin {
namespace {

// Gives the tests one shared set of commands, a "demo" plugin and its grants. When async_thread is
// given, the "where" handler writes its thread id through the pointer, so the target must outlive
// every call to that command.
Builder make_builder(std::thread::id* async_thread = nullptr) {
  Builder b({"Kestrin", "1.9.0", "app.kestrin.desktop"}, testing::temp_folders());
  CommandTable app_commands;
  app_commands.add(Command::sync("read_path", [](CommandCall& c) {
    return Response::json(c.args().required<std::string>("path"));
  }));
  app_commands.add(Command::sync(
      "explode", [](CommandCall&) -> Response { throw std::runtime_error("it broke"); }));
  app_commands.add(Command::async("where", [async_thread](CommandCall&) {
    if (async_thread) *async_thread = std::this_thread::get_id();
    return Response::json("pool");
  }));
  app_commands.add(Command::later("later", CommandMode::kMain, [](CommandCall& c, Responder r) {
    // The handler returns before it answers. The copy of r inside the task keeps the call open
    // until the runtime runs it and sends 42.
    c.ctx().runtime().spawn([r] { r.respond(Response::json(42)); });
  }));
  // Returns without using its Responder. The caller must still get an error, not wait for ever.
  app_commands.add(Command::later("forgets", CommandMode::kMain, [](CommandCall&, Responder) {}));
  b.commands(std::move(app_commands));

  Plugin p;
  p.name = "demo";
  // Sends the granted allow list back, so a test can see exactly which scope reached the handler.
  p.commands.add(Command::async("open", [](CommandCall& c) {
    Json reply = Json::object();
    reply["scope"] = c.scope().allow;
    return Response::json(reply);
  }));
  p.commands.add(Command::async("secret", [](CommandCall&) { return Response::null(); }));
  // The handler reports the size of the body it got, and the limit of 4 bytes is inclusive: four
  // pass, five are refused.
  p.commands.add(Command::async("upload", [](CommandCall& c) {
                   return Response::json(c.body() ? c.body()->size() : 0);
                 }).with_raw_body(4));
  b.plugin(std::move(p));

  PermissionSet perms;
  // "open" is granted to the window "main" with a scope, while "secret" goes only to windows
  // matching "other-*". That makes "secret" a command that exists and is still refused to these
  // tests' calls.
  perms.grant("demo", "open", {"main"}, Scope{{Json("$APPDATA/**")}, {}});
  perms.grant("demo", "secret", {"other-*"});
  perms.grant("demo", "upload");
  b.permissions(std::move(perms));
  return b;
}

struct DispatchCase {
  std::string command;
  Json args;
  Json expected_error;  // null: success expected
};

TEST(Dispatcher, AnswersEveryFailureAsAnErrorValue) {
  testing::TestApp t(make_builder());
  // Names match by exact case, so "Read_Path" is unknown although "read_path" exists. A plugin
  // command needs the "|" part: plain "plugin:demo" is looked up as an ordinary command name. When
  // the plugin is known but its command is not, the message gives the bare command name.
  const DispatchCase cases[] = {
      {"nope", Json::object(), "Command nope not found"},
      {"Read_Path", Json::object(), "Command Read_Path not found"},
      {"read_path", Json::object(),
       "invalid args `path` for command `read_path`: command read_path missing required key path"},
      {"read_path",
       {{"path", 5}},
       "invalid args `path` for command `read_path`: invalid type: integer `5`, expected a string"},
      {"read_path",
       {{"path", nullptr}},
       "invalid args `path` for command `read_path`: invalid type: null, expected a string"},
      {"explode", Json::object(), "it broke"},
      {"forgets", Json::object(), "the command ended without an answer"},
      {"plugin:ghost|open", Json::object(), "plugin ghost not found"},
      {"plugin:demo|missing", Json::object(), "Command missing not found"},
      {"plugin:demo|secret", Json::object(), "Command secret not allowed by ACL"},
      {"plugin:demo", Json::object(), "Command plugin:demo not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Response r = t.call(c.command, c.args);
    ASSERT_TRUE(r.is_error());
    EXPECT_EQ(r.value(), c.expected_error);
  }
}

// Nested past the bridge's limit, built without recursion (a recursive copy is the fault).
Json nested(std::size_t levels) {
  // Wraps the value from the inside out: nested(0) is 1 and nested(2) is [[1]].
  Json v = 1;
  for (std::size_t i = 0; i < levels; ++i) {
    Json outer = Json::array();
    // Moving keeps each round cheap and flat. A copy here would walk all the levels built so far.
    outer.push_back(std::move(v));
    v = std::move(outer);
  }
  return v;
}

// Hosts refuse these before parsing; an in-process caller meets the same limits.
TEST(Dispatcher, RefusesDeepArgumentsAndRawBodiesLargerThanTheCommandTakes) {
  testing::TestApp t(make_builder());
  Json deep = Json::object();
  deep["x"] = nested(100'000);
  // deep is moved because copying 100,000 levels would recurse and could exhaust the stack before
  // the limit is ever tested.
  Response r = t.call("read_path", std::move(deep));
  EXPECT_EQ(r.value(), "the request body is nested deeper than 128 levels");
  Json fine = Json::object();
  fine["path"] = "p";
  // 120 arrays inside one object stay below the limit of 128, so the unused key "x" does no harm
  // and the call answers as usual.
  fine["x"] = nested(120);
  EXPECT_EQ(t.call("read_path", std::move(fine)).value(), "p");

  EXPECT_EQ(t.call("plugin:demo|upload", Json::object(), Bytes(4, 1)).value(), 4);
  EXPECT_EQ(t.call("plugin:demo|upload", Json::object(), Bytes(5, 1)).value(),
            "the request body is larger than 4 bytes");
  EXPECT_EQ(t.call("read_path", {{"path", "p"}}, Bytes(1, 1)).value(),
            "the command takes no raw body");
  // The limit can be asked for by full command name. A command that declares no raw body and a
  // plugin that does not exist both answer 0.
  EXPECT_EQ(t.app->raw_body_limit("plugin:demo|upload"), 4u);
  EXPECT_EQ(t.app->raw_body_limit("read_path"), 0u);
  EXPECT_EQ(t.app->raw_body_limit("plugin:ghost|x"), 0u);
  // Plugin commands are listed under their full "plugin:name|command" form, app commands under the
  // bare name.
  auto names = t.app->command_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "plugin:demo|upload"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "read_path"), names.end());
}

TEST(Dispatcher, RunsCommandsWhereTheirModeSays) {
  std::thread::id async_thread;
  testing::TestApp t(make_builder(&async_thread));
  EXPECT_EQ(t.call("read_path", {{"path", "/x"}}).value(), "/x");
  EXPECT_EQ(t.call("where").value(), "pool");
  // A thread id that was never written would differ too. The "pool" answer above shows that the
  // handler ran and stored its own.
  EXPECT_NE(async_thread, std::this_thread::get_id());
  EXPECT_EQ(t.call("later").value(), 42);
}

// Commands that wait (disk, the session bus) run on the blocking pool: while every one of them
// waits, a command on the small pool still answers.
TEST(Dispatcher, WaitingCommandsLeaveTheSmallPoolFree) {
  std::promise<void> open_gate;
  // A shared_future can be copied into the handler and waited on by several threads at once, which
  // a plain future does not allow.
  std::shared_future<void> gate = open_gate.get_future().share();
  Builder b({"Kestrin", "1.9.0", "app.kestrin.desktop"}, testing::temp_folders());
  CommandTable commands;
  commands.add(Command::blocking("waits", [gate](CommandCall&) {
    gate.wait();
    return Response::json("done");
  }));
  commands.add(Command::async("quick", [](CommandCall&) { return Response::json("quick"); }));
  b.commands(std::move(commands));
  testing::TestApp t(std::move(b));

  std::vector<std::future<Response>> waiting;
  for (int i = 0; i < 4; ++i) {  // more than either pool has threads
    // A promise can only be moved. Holding it through a shared_ptr lets the lambda be copied and
    // keeps the promise alive until the answer comes.
    auto promise = std::make_shared<std::promise<Response>>();
    waiting.push_back(promise->get_future());
    // invoke() must return before the command has answered. The gate is still shut, so waiting
    // here would hang the loop on its first round.
    t.app->invoke(Invocation{"waits", Json::object(), std::nullopt, "main"},
                  Responder([promise](Response r) { promise->set_value(r); }));
  }
  // Must come before the gate opens: only now are all four calls unanswered. If they held the
  // threads "quick" needs, this call would never return.
  EXPECT_EQ(t.call("quick").value(), "quick");
  open_gate.set_value();
  for (auto& w : waiting) EXPECT_EQ(w.get().value(), "done");
}

TEST(Dispatcher, HandsGrantedPluginCommandsTheirScope) {
  testing::TestApp t(make_builder());
  Response r = t.call("plugin:demo|open");
  ASSERT_FALSE(r.is_error()) << r.value();
  // The scope arrives as it was granted, with $APPDATA still unexpanded.
  EXPECT_EQ(r.value()["scope"], Json::array({"$APPDATA/**"}));
}

TEST(Dispatcher, RunsSetupHooksInRegistrationOrderAndFailsTheBuildOnThrow) {
  std::vector<std::string> order;
  Builder b({"Kestrin", "1.9.0", "app.kestrin.desktop"}, testing::temp_folders());
  for (std::string name : {"first", "second", "third"}) {
    Plugin p;
    p.name = name;
    // name is captured by value because the loop variable is gone by the time the hook runs. order
    // is shared by all three hooks.
    p.setup = [&order, name](AppContext&) { order.push_back(name); };
    b.plugin(std::move(p));
  }
  testing::TestApp t(std::move(b));
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third"}));

  Builder failing({"Kestrin", "1.9.0", "app.kestrin.desktop"}, testing::temp_folders());
  Plugin bad;
  bad.name = "bad";
  bad.setup = [](AppContext&) { throw std::runtime_error("no data folder"); };
  failing.plugin(std::move(bad));
  // Calls build() directly with its three parts, so the exception from the hook can be seen
  // leaving build() with its type intact.
  LoopMainThread main;
  TaskRuntime rt(1, 1);
  testing::FakeHost host;
  EXPECT_THROW(failing.build(main, rt, host), std::runtime_error);
}

// A path argument reaches a command only in the form its check answered, and a refused one stops
// the call before the command runs, whatever thread the command runs on.
TEST(Dispatcher, ChecksEveryDeclaredPathBeforeTheCommandRuns) {
  Builder b({"Kestrin", "1.9.0", "app.kestrin.desktop"}, testing::temp_folders());
  std::atomic<int> ran{0};
  std::atomic<bool> checked_on_main{false};
  // Null until the app exists, because the check has to be written before the app that owns the
  // loop. It is set before the first call, so every check sees the real loop.
  LoopMainThread* main = nullptr;
  PathCheck inside =
      [&](CommandCall&,
          const std::string& text) -> std::expected<std::filesystem::path, std::string> {
    if (main && main->is_current()) checked_on_main = true;
    if (!text.starts_with("/ok/")) return std::unexpected("forbidden path: " + text);
    // "/ok/a.wav" loses its first four characters and becomes "/real/a.wav". The slash has to go
    // with them: joining an absolute path would drop "/real" altogether.
    return std::filesystem::path("/real") / text.substr(4);
  };
  CommandTable table;
  table.add(Command::sync("one", [&](CommandCall& c) {
              ++ran;
              return Response::json(c.path("path").string());
            }).with_paths({{"path", inside}}));
  // "options.more" reaches into a nested object. The final true makes that list optional: when it
  // is absent the call goes through and paths() yields nothing for it.
  table.add(Command::async("many",
                           [&](CommandCall& c) {
                             ++ran;
                             Json out = Json::array();
                             for (const auto& p : c.paths("paths")) out.push_back(p.string());
                             for (const auto& p : c.paths("options.more"))
                               out.push_back(p.string());
                             return Response::json(out);
                           })
                .with_paths({{"paths", inside, PathArg::Shape::kList},
                             {"options.more", inside, PathArg::Shape::kList, true}}));
  table.add(Command::sync("undeclared",
                          [&](CommandCall& c) { return Response::json(c.path("path").string()); }));
  b.commands(std::move(table));
  testing::TestApp t(std::move(b));
  main = &t.main;

  EXPECT_EQ(t.call("one", {{"path", "/ok/a.wav"}}).value(), "/real/a.wav");
  EXPECT_EQ(
      t.call("many", {{"paths", {"/ok/a", "/ok/b"}}, {"options", {{"more", {"/ok/c"}}}}}).value(),
      Json({"/real/a", "/real/b", "/real/c"}));
  EXPECT_EQ(t.call("many", {{"paths", Json::array()}}).value(), Json::array());
  // One run of "one" and two of "many", the empty list included. This is the baseline for the
  // refused calls below.
  EXPECT_EQ(ran, 3);

  // The explicit length of 23 keeps the bytes after the NUL. That text starts with "/ok/", so the
  // check above would accept it and the refusal has to come from elsewhere. In a list, one bad
  // entry refuses the whole call, and an optional list is still checked when it is present.
  const std::pair<std::string, Json> refused[] = {
      {"one", {{"path", "/etc/passwd"}}},
      {"one", {{"path", std::string("/ok/a\0/../../etc/passwd", 23)}}},
      {"one", {{"path", 5}}},
      {"one", Json::object()},
      {"many", {{"paths", {"/ok/a", "/home/u/.ssh/id_ed25519"}}}},
      {"many", {{"paths", "/ok/a"}}},
      {"many", {{"paths", {"/ok/a"}}, {"options", {{"more", {"/ok/b", "/x"}}}}}},
  };
  for (const auto& [command, args] : refused) {
    const Response r = t.call(command, args);
    ASSERT_TRUE(r.is_error()) << args.dump();
    EXPECT_TRUE(r.value().get<std::string>().starts_with("invalid args `")) << r.value().dump();
  }
  // The text after the command name is the check's own message, passed on unchanged.
  EXPECT_EQ(t.call("one", {{"path", "/etc/passwd"}}).value(),
            "invalid args `path` for command `one`: forbidden path: /etc/passwd");
  // Still three: no refused call got as far as its handler.
  EXPECT_EQ(ran, 3);
  // Holds for "one" as well, although it is a sync command: its path check ran away from the main
  // loop's thread.
  EXPECT_FALSE(checked_on_main);
  // Asking for a path that was never declared, so never checked, is a fault of the command.
  EXPECT_TRUE(t.call("undeclared", {{"path", "/ok/a"}}).is_error());

  // Long work started by a command sees the program end.
  EXPECT_FALSE(t.app->context().stopping());
  t.app->run_event({RunEvent::Kind::kExit, ""});
  EXPECT_TRUE(t.app->context().stopping());
}

TEST(Responder, AnswersOnlyOnce) {
  int answers = 0;
  {
    // The inner scope destroys r before the count is read, so a second answer sent on destruction
    // would show up too.
    Responder r([&](Response) { ++answers; });
    EXPECT_TRUE(r.respond(Response::null()));
    EXPECT_FALSE(r.respond(Response::null()));
  }
  EXPECT_EQ(answers, 1);
}

TEST(EventBus, DeliversToEverySinkUntilRemoved) {
  EventBus bus;
  std::vector<std::string> seen;
  int id = bus.add_sink([&](const std::string& w, const std::string& n, const Json& p) {
    seen.push_back(w + "/" + n + "/" + p.dump());
  });
  // emit() names no window, so the sink gets an empty first argument and the recorded text starts
  // with "/".
  bus.emit("stems://progress", {{"pct", 1}});
  bus.emit_to("main", "newInstance", nullptr);
  bus.remove_sink(id);
  bus.emit("ignored", nullptr);
  EXPECT_EQ(seen,
            (std::vector<std::string>{"/stems://progress/{\"pct\":1}", "main/newInstance/null"}));
}

}  // namespace
}  // namespace kestrin

namespace kestrin {
namespace {

// A sink's owner may go away right after removing it while another thread is emitting.
TEST(EventBus, NoDeliveryAfterRemovalReturns) {
  EventBus bus;
  std::atomic<bool> stop{false};
  std::thread emitter([&] {
    while (!stop) bus.emit("tick", 1);
  });
  // The race is narrow, so it is tried many times against an emitter that never pauses.
  for (int round = 0; round < 2000; ++round) {
    auto alive = std::make_shared<std::atomic<bool>>(true);
    // The sink shares ownership of the flag, so a late delivery reads valid memory and fails the
    // assertion instead of crashing.
    int id = bus.add_sink([alive](const std::string&, const std::string&, const Json&) {
      ASSERT_TRUE(alive->load());
    });
    bus.remove_sink(id);
    // Cleared only after remove_sink() has returned. To pass, remove_sink() must wait for a
    // delivery already under way on the emitter thread.
    alive->store(false);
  }
  stop = true;
  emitter.join();
}

}  // namespace
}  // namespace kestrin
