// Drives the real desktop program (its test build) under a display: the page on the app's own
// origin, the bridge through WebKit, events, navigation, the close handshake and window state.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/core/encoding.h"
#include "platform/core/response.h"
#include "platform/core/sha256.h"
#include "platform/core/testing/build_paths.h"

extern char** environ;

namespace kestrin {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kTestDesktop = testing::beside_program(KESTRIN_TEST_DESKTOP).string();
const fs::path kArtifacts = testing::beside_program(KESTRIN_TEST_ARTIFACTS);
// The page's values come back through JavaScriptCore, which does not keep key order: compare
// them as unordered objects (the page itself checks order where it matters).
using Json = nlohmann::json;

// Every wait is bounded; the bound only ends a broken run, it measures nothing.
constexpr auto kBound = std::chrono::seconds(90);

fs::path make_home() {
  char tmpl[] = "/tmp/kestrin-gui-XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

fs::path data_folder(const fs::path& home) {
  return home / ".local" / "share" / "app.kestrin.desktop";
}

fs::path cache_folder(const fs::path& home) {
  return home / ".cache" / "app.kestrin.desktop";
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The WebKit web content processes among `root`'s descendants (the sandbox runs them under
// bwrap).
std::vector<pid_t> web_processes(pid_t root) {
  std::map<pid_t, pid_t> parent;
  std::vector<pid_t> web;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // "pid (comm) state ppid …"; the name may hold spaces or parentheses.
    auto stat = read_file(entry.path() / "stat");
    auto close = stat.rfind(')');
    auto open = stat.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    if (!(rest >> state >> ppid)) continue;
    pid_t pid = std::stoi(name);
    parent[pid] = ppid;
    // The kernel keeps 15 characters of the name.
    if (stat.substr(open + 1, close - open - 1) == "WebKitWebProces") web.push_back(pid);
  }
  std::vector<pid_t> out;
  for (pid_t pid : web) {
    for (pid_t p = parent[pid]; p > 1; p = parent.contains(p) ? parent[p] : 0) {
      if (p == root) {
        out.push_back(pid);
        break;
      }
    }
  }
  return out;
}

// One run of kestrin-test-desktop with HOME in a temporary folder.
class Desktop {
 public:
  // `args` follow the program path; `cwd` is the launch's working folder (default: the test's);
  // `extra_env` holds NAME=value settings added to its environment.
  explicit Desktop(const fs::path& home, const std::vector<std::string>& args = {},
                   const std::optional<fs::path>& cwd = std::nullopt,
                   const std::vector<std::string>& extra_env = {}) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd->c_str());
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string_view v(*e);
      if (v.starts_with("HOME=") || v.starts_with("XDG_DATA_HOME=") ||
          v.starts_with("XDG_CACHE_HOME=") || v.starts_with("XDG_CONFIG_HOME=") ||
          v.starts_with("XDG_STATE_HOME="))
        continue;
      env.emplace_back(v);
    }
    env.push_back("HOME=" + home.string());
    env.push_back("NO_AT_BRIDGE=1");
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_storage{kTestDesktop};
    arg_storage.insert(arg_storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : arg_storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, kTestDesktop.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
      throw std::runtime_error("spawn failed");
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }

  ~Desktop() {
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0 && !exited_) {
      if (!wait_exit()) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    ::close(out_);
  }

  // Sends one control request and waits for its answer; events that arrive meanwhile are kept.
  Json call(const std::string& op, Json extra = Json::object()) {
    extra["id"] = ++next_id_;
    extra["op"] = op;
    std::string line = extra.dump() + "\n";
    if (::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      return Json{{"ok", false}, {"error", "control channel closed"}};
    auto deadline = Clock::now() + kBound;
    while (auto msg = next(deadline)) {
      if (msg->contains("id") && (*msg)["id"] == next_id_) return *msg;
    }
    return Json{{"ok", false}, {"error", "no answer from the program"}};
  }

  // Runs `script` as the body of an async function in the page and returns its value.
  Json eval(const std::string& script) {
    auto answer = call("eval", {{"script", script}});
    EXPECT_TRUE(answer.value("ok", false)) << answer.dump() << "\n" << script;
    return answer.value("value", Json(nullptr));
  }

  // The first event at or after index `from` that `match` accepts.
  std::optional<Json> wait_event(const std::function<bool(const Json&)>& match,
                                 std::size_t from = 0) {
    auto deadline = Clock::now() + kBound;
    for (std::size_t i = from;; ++i) {
      while (i >= events_.size()) {
        if (!next(deadline)) return std::nullopt;
      }
      if (match(events_[i])) return events_[i];
    }
  }
  std::size_t mark() const { return events_.size(); }

  std::optional<Json> wait_page_loaded(std::size_t from = 0) {
    return wait_event(
        [](const Json& e) { return e["event"] == "page-load" && e["phase"] == "finished"; }, from);
  }

  // The exit status, once the program has ended by itself.
  std::optional<int> wait_exit() {
    auto deadline = Clock::now() + kBound;
    while (Clock::now() < deadline) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
      }
      drain(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

  bool running() {
    if (exited_) return false;
    int status = 0;
    return ::waitpid(pid_, &status, WNOHANG) == 0;
  }

  const std::vector<Json>& events() const { return events_; }

  // Kills the page's web content processes as a crash would; how many there were.
  std::size_t kill_web_processes() {
    auto pids = web_processes(pid_);
    for (pid_t pid : pids) ::kill(pid, SIGKILL);
    return pids.size();
  }

 private:
  // Reads until one complete line or the deadline; events are also kept in `events_`.
  std::optional<Json> next(Clock::time_point deadline) {
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        auto msg = Json::parse(line, nullptr, false);
        if (msg.is_discarded()) continue;  // stray output of a library
        if (msg.contains("event")) events_.push_back(msg);
        return msg;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0 || !read_some(left)) return std::nullopt;
    }
  }

  bool read_some(std::chrono::milliseconds wait) {
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    char buf[65536];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) return false;
    buffer_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  void drain(std::chrono::milliseconds wait) {
    if (read_some(wait)) {
      auto now = Clock::now();
      while (buffer_.find('\n') != std::string::npos && next(now)) {
      }
    }
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  bool exited_ = false;
  int next_id_ = 0;
  std::string buffer_;
  std::vector<Json> events_;
};

void require_display() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  ASSERT_TRUE((x && *x) || (w && *w)) << "the GUI tests need a display: run them under xvfb-run";
}

// Shared by the page's scripts: POST a command through the real bridge.
constexpr std::string_view kPrelude = R"JS(
const ipc = window.__KESTRIN_IPC__;
const post = async (command, body, type) => {
  const r = await fetch(ipc.base + encodeURIComponent(command), {
    method: 'POST', body, headers: { 'Content-Type': type }, redirect: 'error', window: null });
  const out = { status: r.status, type: r.headers.get('content-type') };
  if ((out.type || '').startsWith('application/octet-stream')) {
    out.bytes = new Uint8Array(await r.arrayBuffer());
  } else {
    out.text = await r.text();
  }
  return out;
};
const call = (command, args) => post(command, JSON.stringify(args ?? {}), 'application/json');
const until = (ready) => new Promise((resolve, reject) => {
  const start = Date.now();
  const tick = () => ready() ? resolve()
      : Date.now() - start > 60000 ? reject(new Error('bounded wait ended')) : setTimeout(tick, 5);
  tick();
});
)JS";

std::string page(std::string_view body) {
  return std::string(kPrelude) + std::string(body);
}

// ---- one program for the read-only checks ----------------------------------------------------

class DesktopSession : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = make_home();
    desktop_ = new Desktop(home_);
  }
  static void TearDownTestSuite() {
    desktop_->call("close");
    auto code = desktop_->wait_exit();
    EXPECT_EQ(code, 0);
    delete desktop_;
    fs::remove_all(home_);
  }
  void SetUp() override {
    require_display();
    ASSERT_TRUE(desktop_->wait_page_loaded()) << "the page never finished loading";
  }
  static Desktop& d() { return *desktop_; }

  static inline fs::path home_;
  static inline Desktop* desktop_ = nullptr;
};

TEST_F(DesktopSession, PageLoadsFromTheAppOriginInASecureContext) {
  auto load = d().wait_page_loaded();
  EXPECT_EQ((*load)["window"], "main");
  EXPECT_TRUE((*load)["url"].get<std::string>().starts_with("kestrin-app://localhost/"));
  auto facts = d().eval(R"JS(
    return { origin: location.origin, secure: isSecureContext, subtle: typeof crypto.subtle,
             base: window.__KESTRIN_IPC__.base, subscribe: typeof window.__KESTRIN_IPC__.subscribe,
             indexedDB: typeof indexedDB, title: document.title };)JS");
  EXPECT_EQ(facts["origin"], "kestrin-app://localhost");
  EXPECT_EQ(facts["secure"], true);
  EXPECT_EQ(facts["subtle"], "object");
  EXPECT_EQ(facts["base"], "kestrin-ipc://localhost/");
  EXPECT_EQ(facts["subscribe"], "function");
  EXPECT_EQ(facts["indexedDB"], "object");
  EXPECT_EQ(facts["title"], "Kestrin");
}

TEST_F(DesktopSession, BridgeObjectCannotBeReplacedByThePage) {
  auto r = d().eval(R"JS(
    const before = window.__KESTRIN_IPC__;
    try { window.__KESTRIN_IPC__ = { base: 'https://evil.example/' }; } catch (e) {}
    try { before.base = 'https://evil.example/'; } catch (e) {}
    try { delete window.__KESTRIN_IPC__; } catch (e) {}
    return { same: window.__KESTRIN_IPC__ === before, base: window.__KESTRIN_IPC__.base };)JS");
  EXPECT_EQ(r["same"], true);
  EXPECT_EQ(r["base"], "kestrin-ipc://localhost/");
}

TEST_F(DesktopSession, InitScriptsRunAtDocumentStartInTheTopFrameOnly) {
  auto r = d().eval(R"JS(
    const frame = document.createElement('iframe');
    const loaded = new Promise((resolve) => { frame.onload = resolve; });
    frame.src = '/robots.txt';
    document.body.append(frame);
    await loaded;
    const out = { runs: window.__kestrinTestInit, state: window.__kestrinTestInitState,
                  frameRuns: frame.contentWindow.__kestrinTestInit ?? null,
                  frameBridge: typeof frame.contentWindow.__KESTRIN_IPC__ };
    frame.remove();
    return out;)JS");
  EXPECT_EQ(r["runs"], 1);
  EXPECT_EQ(r["state"], "loading");
  EXPECT_EQ(r["frameRuns"], nullptr);
  EXPECT_EQ(r["frameBridge"], "undefined");
}

TEST_F(DesktopSession, SecurityPolicyHeaderBlocksUnhashedInlineScripts) {
  auto r = d().eval(R"JS(
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true;';
    document.head.append(s);
    await new Promise((resolve) => setTimeout(resolve, 0));
    const answer = await fetch('/index.html');
    return { ran: window.__inlineRan === true,
             policy: answer.headers.get('content-security-policy') };)JS");
  EXPECT_EQ(r["ran"], false);
  ASSERT_TRUE(r["policy"].is_string());
  EXPECT_NE(r["policy"].get<std::string>().find("script-src 'self'"), std::string::npos);
  EXPECT_NE(r["policy"].get<std::string>().find("kestrin-ipc:"), std::string::npos);
}

// What the page does when a second launch or the tray brings it forward.
TEST_F(DesktopSession, PageQueriesAndRaisesItsWindowButMayNotShowIt) {
  auto r = d().eval(page(R"JS(
    const text = async (command) => {
      const x = await call(command, {});
      return { status: x.status, value: JSON.parse(x.text) };
    };
    return {
      visible: await text('plugin:window|is_visible'),
      minimized: await text('plugin:window|is_minimized'),
      unminimize: await text('plugin:window|unminimize'),
      focus: await text('plugin:window|set_focus'),
      show: await text('plugin:window|show'),
    };)JS"));
  EXPECT_EQ(r["visible"], (Json{{"status", 200}, {"value", true}}));
  EXPECT_EQ(r["minimized"], (Json{{"status", 200}, {"value", false}}));
  EXPECT_EQ(r["unminimize"], (Json{{"status", 200}, {"value", nullptr}}));
  EXPECT_EQ(r["focus"], (Json{{"status", 200}, {"value", nullptr}}));
  EXPECT_EQ(r["show"], (Json{{"status", 400}, {"value", "Command show not allowed by ACL"}}));
}

TEST_F(DesktopSession, JsonRoundTripAndErrorsCrossTheBridge) {
  auto r = d().eval(page(R"JS(
    const args = { text: 'Grüße ✓ "quoted" \\ \u0000 end', n: -12.5, big: 9007199254740991,
                   nested: { list: [1, 'two', { three: null }], yes: true } };
    const echo = await call('plugin:kestrin-test|echo', args);
    const error = (x) => ({ status: x.status, type: x.type, value: JSON.parse(x.text) });
    return {
      echo: { status: echo.status, type: echo.type, same: JSON.stringify(JSON.parse(echo.text)) ===
              JSON.stringify(args), value: JSON.parse(echo.text) },
      fail: error(await call('plugin:kestrin-test|fail',
                             { error: { code: 'invalid', message: 'bad thing' } })),
      thrown: error(await call('plugin:kestrin-test|throw')),
      refused: error(await call('plugin:kestrin-test|forbidden')),
      unknown: error(await call('no_such_command')),
      noPlugin: error(await call('plugin:nope|x')),
      notObject: error(await post('plugin:kestrin-test|echo', '[1, 2]', 'application/json')),
      missing: error(await call('plugin:kestrin-test|emit', {})),
    };)JS"));
  EXPECT_EQ(r["echo"]["status"], 200);
  EXPECT_EQ(r["echo"]["type"], "application/json");
  EXPECT_EQ(r["echo"]["same"], true);
  std::string text = "Grüße ✓ \"quoted\" \\ ";
  text += '\0';
  text += " end";
  EXPECT_EQ(r["echo"]["value"]["text"], text);
  EXPECT_EQ(r["echo"]["value"]["big"], 9007199254740991LL);

  struct Case {
    const char* key;
    Json value;
  } errors[] = {
      {"fail", Json{{"code", "invalid"}, {"message", "bad thing"}}},
      {"thrown", "test command threw"},
      {"refused", "Command forbidden not allowed by ACL"},
      {"unknown", "Command no_such_command not found"},
      {"noPlugin", "plugin nope not found"},
      {"notObject", "the request body is not a JSON object"},
      {"missing",
       "invalid args `event` for command `emit`: command emit missing required key event"},
  };
  for (const auto& c : errors) {
    EXPECT_EQ(r[c.key]["status"], 400) << c.key;
    EXPECT_EQ(r[c.key]["type"], "application/json") << c.key;
    EXPECT_EQ(r[c.key]["value"], c.value) << c.key;
  }
}

// A body nested far too deep, or larger than any real call, is refused through the real IPC
// scheme with a clear error, and the program goes on answering.
TEST_F(DesktopSession, DeepAndOversizedBodiesAreRefusedAndTheProgramGoesOn) {
  auto r = d().eval(page(R"JS(
    const deep = (open, close, n) => '{"x":' + open.repeat(n) + '1' + close.repeat(n) + '}';
    const error = (x) => ({ status: x.status, value: JSON.parse(x.text) });
    const json = 'application/json';
    return {
      arrays: error(await post('plugin:kestrin-test|echo', deep('[', ']', 100000), json)),
      objects: error(await post('plugin:vantorel-library|list_assets',
                                deep('{"a":', '}', 100000), json)),
      large: error(await post('plugin:kestrin-test|echo',
                              JSON.stringify({ data: 'A'.repeat(5 * 1024 * 1024) }), json)),
      raw: error(await post('plugin:kestrin-test|emit', new Uint8Array(16),
                            'application/octet-stream')),
      after: error(await call('plugin:kestrin-test|echo', { still: 'here' })),
    };)JS"));
  const Json nested = "the request body is nested deeper than 128 levels";
  EXPECT_EQ(r["arrays"], (Json{{"status", 400}, {"value", nested}}));
  EXPECT_EQ(r["objects"], (Json{{"status", 400}, {"value", nested}}));
  EXPECT_EQ(r["large"],
            (Json{{"status", 400}, {"value", "the request body is larger than 4194304 bytes"}}));
  EXPECT_EQ(r["raw"], (Json{{"status", 400}, {"value", "the command takes no raw body"}}));
  EXPECT_EQ(r["after"], (Json{{"status", 200}, {"value", {{"still", "here"}}}}));
}

TEST_F(DesktopSession, MebibyteOfRawBytesRoundTripsByteIdentical) {
  auto r = d().eval(page(R"JS(
    const n = 1 << 20;
    const data = new Uint8Array(n);
    for (let i = 0; i < n; i++) data[i] = (i * 131 + (i >> 8)) & 255;
    const back = await post('plugin:kestrin-test|echo_bytes', data, 'application/octet-stream');
    let same = back.bytes && back.bytes.length === n;
    for (let i = 0; same && i < n; i++) if (back.bytes[i] !== data[i]) same = false;
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', back.bytes));
    return { status: back.status, type: back.type, length: back.bytes.length, same,
             sha256: Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('') };)JS"));
  Bytes expected(1 << 20);
  for (std::size_t i = 0; i < expected.size(); ++i)
    expected[i] = static_cast<std::uint8_t>((i * 131 + (i >> 8)) & 255);
  EXPECT_EQ(r["status"], 200);
  EXPECT_EQ(r["type"], "application/octet-stream");
  EXPECT_EQ(r["length"], 1 << 20);
  EXPECT_EQ(r["same"], true);
  EXPECT_EQ(r["sha256"], to_hex(Sha256::of(expected)));
}

TEST_F(DesktopSession, EventsReachSubscribersInOrderUntilTheyUnlisten) {
  auto r = d().eval(page(R"JS(
    const got = [];
    const first = ipc.subscribe('smoke', (p) => got.push(p));
    const second = ipc.subscribe('smoke', (p) => got.push({ second: p }));
    const boom = ipc.subscribe('smoke', () => { throw new Error('a broken handler'); });
    await call('plugin:kestrin-test|emit', { event: 'smoke', payload: { n: 1, s: 'ü</script>' } });
    await call('plugin:kestrin-test|emit', { event: 'smoke', payload: { n: 2 } });
    await until(() => got.length >= 4);
    first(); second(); boom();
    await call('plugin:kestrin-test|emit', { event: 'smoke', payload: { n: 3 } });
    const marker = [];
    const off = ipc.subscribe('marker', (p) => marker.push(p));
    await call('plugin:kestrin-test|emit', { event: 'marker', payload: 'last' });
    await until(() => marker.length >= 1);
    off();
    return { got, marker };)JS"));
  Json expected = Json::array({Json{{"n", 1}, {"s", "ü</script>"}},
                               Json{{"second", {{"n", 1}, {"s", "ü</script>"}}}}, Json{{"n", 2}},
                               Json{{"second", {{"n", 2}}}}});
  // Events keep their order, and the unsubscribed `smoke` n=3 came before the marker.
  EXPECT_EQ(r["got"], expected);
  EXPECT_EQ(r["marker"], Json::array({"last"}));
}

TEST_F(DesktopSession, LeavingTheAppOriginGoesToTheSystemBrowser) {
  auto from = d().mark();
  d().eval(R"JS(
    window.open('https://example.org/new-window', '_blank');
    const a = document.createElement('a');
    a.href = 'https://example.com/away';
    document.body.append(a);
    a.click();
    a.remove();)JS");
  for (const char* uri : {"https://example.org/new-window", "https://example.com/away"}) {
    auto e = d().wait_event(
        [uri](const Json& e) { return e["event"] == "external" && e["uri"] == uri; }, from);
    EXPECT_TRUE(e) << uri;
  }
  auto where = d().eval("return location.origin;");
  EXPECT_EQ(where, "kestrin-app://localhost");
}

TEST_F(DesktopSession, DialogsAskedFromAWorkerAnswerWithoutBlockingTheMainThread) {
  auto from = d().mark();
  auto r = d().eval(page(R"JS(
    const [message, pick, echo] = await Promise.all([
      call('plugin:kestrin-test-desktop|ask', { kind: 'message' }),
      call('plugin:kestrin-test-desktop|ask', { kind: 'pick' }),
      call('plugin:kestrin-test|echo', { alive: true }),  // the bridge keeps answering meanwhile
    ]);
    return { message: JSON.parse(message.text), pick: JSON.parse(pick.text),
             echo: JSON.parse(echo.text) };)JS"));
  EXPECT_EQ(r["message"], Json({{"answer", false}}));  // the fake dialog cancels
  EXPECT_EQ(r["pick"], Json({{"answer", nullptr}}));
  EXPECT_EQ(r["echo"], Json({{"alive", true}}));
  EXPECT_TRUE(d().wait_event(
      [](const Json& e) {
        return e["event"] == "dialog" && e["title"] == "Asked from a worker" &&
               e.value("main_thread", false);
      },
      from));
  EXPECT_TRUE(d().wait_event(
      [](const Json& e) {
        return e["event"] == "dialog" && e["title"] == "Pick from a worker" &&
               e.value("main_thread", false);
      },
      from));
}

TEST_F(DesktopSession, ScriptedDialogAnswersComeFirstThenDialogsCancel) {
  ASSERT_TRUE(
      d().call("answer_dialogs",
               {{"answers", {{"message", {true}}, {"pick", {{"/tmp/one", "/tmp/two"}, nullptr}}}}})
          .value("ok", false));
  EXPECT_FALSE(d().call("answer_dialogs", {{"answers", {{"message", {"yes"}}}}}).value("ok", true));
  auto r = d().eval(page(R"JS(
    const ask = async (kind) =>
      JSON.parse((await call('plugin:kestrin-test-desktop|ask', { kind })).text).answer;
    const out = [];
    for (const kind of ['message', 'message', 'pick', 'pick', 'pick']) out.push(await ask(kind));
    return out;)JS"));
  EXPECT_EQ(r, Json::array({true, false, 2, nullptr, nullptr}));
}

TEST_F(DesktopSession, InstalledMenuReplacesTheMenuBarAndReachesItsHandler) {
  // The default menu bar starts with the application submenu ending in Quit.
  auto before = d().call("activate_menu", {{"path", {"Test", "Hello"}}});
  EXPECT_FALSE(before.value("ok", true));
  auto from = d().mark();
  auto installed = d().eval(page(R"JS(
    return JSON.parse((await call('plugin:kestrin-test-desktop|install_menu')).text);)JS"));
  EXPECT_EQ(installed, true);
  auto r = d().call("activate_menu", {{"path", {"Test", "Hello"}}});
  ASSERT_TRUE(r.value("ok", false)) << r.dump();
  EXPECT_TRUE(d().wait_event(
      [](const Json& e) { return e["event"] == "menu" && e["id"] == "hello"; }, from));
}

TEST_F(DesktopSession, ScreenshotIsWrittenAsATestArtifact) {
  fs::create_directories(kArtifacts);
  auto path = kArtifacts / "desktop-main.png";
  fs::remove(path);
  // The interface has mounted and painted, so the picture shows it rather than the splash.
  d().eval(page(R"JS(
    await until(() => {
      const root = document.getElementById('root');
      return root && root.childElementCount > 0 && !document.getElementById('vtl-splash-static');
    });
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));)JS"));
  auto r = d().call("screenshot", {{"path", path.string()}});
  ASSERT_TRUE(r.value("ok", false)) << r.dump();
  EXPECT_GE(r["value"]["width"].get<int>(), 1200);
  EXPECT_GE(r["value"]["height"].get<int>(), 600);
  auto png = read_file(path);
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

// Web Audio in the real window: files built byte by byte in the page, decoded by WebKit's
// GStreamer decoders, and an offline render whose graph a test builds. `offlineRender` is the
// hook for checks of the interface's signal chains (filters, gain): `build(ctx)` connects its
// nodes to `ctx.destination`; the answer summarises each rendered channel.
constexpr std::string_view kAudioPrelude = R"JS(
const le = (bytes, at, value, size) => { for (let i = 0; i < size; i++) bytes[at + i] = (value >>> (8 * i)) & 255; };
const ascii = (bytes, at, text) => { for (let i = 0; i < text.length; i++) bytes[at + i] = text.charCodeAt(i); };
// A 16-bit PCM WAV of a sine at `rate`.
const sineWav = (rate, channels, frames, freq) => {
  const size = frames * channels * 2;
  const b = new Uint8Array(44 + size);
  ascii(b, 0, 'RIFF'); le(b, 4, 36 + size, 4); ascii(b, 8, 'WAVEfmt '); le(b, 16, 16, 4);
  le(b, 20, 1, 2); le(b, 22, channels, 2); le(b, 24, rate, 4); le(b, 28, rate * channels * 2, 4);
  le(b, 32, channels * 2, 2); le(b, 34, 16, 2); ascii(b, 36, 'data'); le(b, 40, size, 4);
  const view = new DataView(b.buffer);
  for (let f = 0; f < frames; f++)
    for (let c = 0; c < channels; c++)
      view.setInt16(44 + (f * channels + c) * 2, Math.round(Math.sin(2 * Math.PI * freq * f / rate) * 16000), true);
  return b;
};
// MPEG-1 Layer III frames of silence (mono, 128 kbit/s, 44,100 Hz): 1,152 frames each.
const silentMp3 = (count) => {
  const b = new Uint8Array(417 * count);
  for (let i = 0; i < count; i++) b.set([0xff, 0xfb, 0x90, 0xc0], i * 417);
  return b;
};
const summary = (buffer) => {
  const channels = [];
  for (let c = 0; c < buffer.numberOfChannels; c++) {
    const d = buffer.getChannelData(c);
    let sum = 0, peak = 0;
    for (const v of d) { sum += v * v; peak = Math.max(peak, Math.abs(v)); }
    channels.push({ rms: Math.sqrt(sum / Math.max(1, d.length)), peak });
  }
  return { sampleRate: buffer.sampleRate, length: buffer.length, channels };
};
// Decodes as the interface does: an offline context of one frame whose rate the decoder targets.
const decodeAt = async (bytes, rate) =>
  summary(await new OfflineAudioContext(1, 1, rate).decodeAudioData(bytes.slice().buffer));
const decodeShared = async (bytes) => {
  const ctx = new AudioContext({ latencyHint: 'interactive', sampleRate: 44100 });
  try { return summary(await ctx.decodeAudioData(bytes.slice().buffer)); } finally { await ctx.close(); }
};
const offlineRender = async ({ rate, channels, frames, build }) => {
  const ctx = new OfflineAudioContext(channels, frames, rate);
  await build(ctx);
  return summary(await ctx.startRendering());
};
const toneBuffer = (ctx, freq, frames, rate = ctx.sampleRate) => {
  const buffer = ctx.createBuffer(1, frames, rate);
  const d = buffer.getChannelData(0);
  for (let i = 0; i < frames; i++) d[i] = Math.sin(2 * Math.PI * freq * i / rate);
  return buffer;
};
)JS";

std::string audio_page(std::string_view body) {
  return std::string(kAudioPrelude) + std::string(body);
}

TEST_F(DesktopSession, WebAudioDecodesAnMp3AndASamplersOwnRate) {
  auto r = d().eval(audio_page(R"JS(
    const wav = sineWav(46875, 2, 4688, 440);
    return {
      native: await decodeAt(wav, 46875),
      shared: await decodeShared(wav),
      mp3: await decodeAt(silentMp3(20), 48000),
    };)JS"));
  ASSERT_TRUE(r.is_object()) << r.dump();
  EXPECT_EQ(r["native"]["sampleRate"], 46875);
  EXPECT_EQ(r["native"]["length"], 4688);
  EXPECT_NEAR(r["native"]["channels"][1]["peak"].get<double>(), 16000.0 / 32768, 0.01);
  EXPECT_EQ(r["shared"]["sampleRate"], 44100);
  EXPECT_NEAR(r["shared"]["length"].get<double>(), 4688.0 * 44100 / 46875, 2);
  EXPECT_EQ(r["mp3"]["sampleRate"], 48000);
  EXPECT_GT(r["mp3"]["length"].get<int>(), 0);
  EXPECT_EQ(r["mp3"]["channels"][0]["peak"], 0);
}

// The Auto-Sampler's road in the real window: the web engine's media recorder records nothing
// there, so a note is recorded by the capture plugin from an input of the fake audio layer, read
// back through the file bridge into a subfolder of the recordings, and decoded by WebKit.
TEST_F(DesktopSession, CapturePluginTakeIsReadBackAndDecodedByTheWebEngine) {
  auto r = d().eval(audio_page(page(R"JS(
    const json = async (command, args) => {
      const x = await call(command, args);
      if (x.status !== 200) throw new Error(`${command}: ${x.text}`);
      return JSON.parse(x.text);
    };
    await json('plugin:kestrin-test|audio_add_input', { name: 'Auto-Sampler Input', amplitude: 0.5 });
    const input = (await json('plugin:vantorel-capture|list_inputs', {}))
      .find((i) => i.name === 'Auto-Sampler Input');
    await json('plugin:vantorel-capture|open', { options: { deviceId: input.id, channelMap: [0, 1] } });
    const dir = await json('plugin:vantorel-capture|recordings_dir', {});
    await json('plugin:fs|mkdir', { path: `${dir}/auto-sampler`, options: { recursive: true } });
    await json('plugin:vantorel-capture|record', { options: { path: 'auto-sampler/gui-note.wav' } });
    let seconds = 0;
    const poll = async () => { seconds = (await json('plugin:vantorel-capture|status', {})).recorder?.seconds ?? 0; };
    while (seconds < 0.3) await poll();
    const take = await json('plugin:vantorel-capture|stop', {});
    await json('plugin:vantorel-capture|close', {});
    const file = await call('plugin:fs|read_file', { path: take.parts[0].path, options: {} });
    const bytes = file.bytes ?? Uint8Array.from(JSON.parse(file.text));
    return { take, decoded: await decodeShared(bytes), path: take.parts[0].path, dir };)JS")));
  ASSERT_TRUE(r.is_object()) << r.dump();
  EXPECT_EQ(r["path"], r["dir"].get<std::string>() + "/auto-sampler/gui-note.wav");
  EXPECT_GT(r["take"]["frames"].get<int>(), 4800);
  EXPECT_EQ(r["decoded"]["sampleRate"], 44100);
  ASSERT_EQ(r["decoded"]["channels"].size(), 2u);
  // The engine resamples to its own rate; on a loaded machine a late block of the paced input
  // makes the resampler ring a little above the tone's level, never below it.
  const double peak = r["decoded"]["channels"][0]["peak"].get<double>();
  EXPECT_GT(peak, 0.45);
  EXPECT_LT(peak, 0.6);
}

TEST_F(DesktopSession, OfflineRenderPlaysAGraphAtTheChosenRate) {
  auto r = d().eval(audio_page(R"JS(
    return await offlineRender({ rate: 46875, channels: 1, frames: 4688, build: (ctx) => {
      const source = ctx.createBufferSource();
      source.buffer = toneBuffer(ctx, 1000, 4688);
      const gain = ctx.createGain();
      gain.gain.value = 0.5;
      source.connect(gain).connect(ctx.destination);
      source.start(0);
    } });)JS"));
  EXPECT_EQ(r["sampleRate"], 46875);
  EXPECT_EQ(r["length"], 4688);
  EXPECT_NEAR(r["channels"][0]["rms"].get<double>(), 0.5 * std::sqrt(0.5), 0.01);
}

// The equaliser's graph as the interface builds it (a source through biquad filters in order),
// rendered by WebKit: a +6 dB low shelf at 1 kHz lifts a 100 Hz tone by close to 6 dB.
TEST_F(DesktopSession, WebAudioLowShelfLiftsALowToneAsTheEqualiserAsks) {
  auto r = d().eval(audio_page(R"JS(
    const render = (bands) => offlineRender({ rate: 48000, channels: 1, frames: 48000, build: (ctx) => {
      const source = ctx.createBufferSource();
      source.buffer = toneBuffer(ctx, 100, 48000);
      let tail = source;
      for (const band of bands) {
        const filter = ctx.createBiquadFilter();
        filter.type = band.type;
        filter.frequency.value = band.frequency;
        filter.Q.value = band.q;
        filter.gain.value = band.gain;
        tail = tail.connect(filter);
      }
      tail.connect(ctx.destination);
      source.start(0);
    } });
    const flat = await render([]);
    const raised = await render([{ type: 'lowshelf', frequency: 1000, q: 0.707, gain: 6 },
                                 { type: 'highshelf', frequency: 8000, q: 0.707, gain: -3 }]);
    return { flat, raised };)JS"));
  ASSERT_TRUE(r.is_object()) << r.dump();
  EXPECT_EQ(r["raised"]["length"], 48000);
  double flat = r["flat"]["channels"][0]["rms"].get<double>();
  double raised = r["raised"]["channels"][0]["rms"].get<double>();
  ASSERT_GT(flat, 0.5);
  EXPECT_NEAR(20 * std::log10(raised / flat), 6.0, 0.5);
}

TEST_F(DesktopSession, PageComesBackAfterItsContentProcessDies) {
  auto from = d().mark();
  ASSERT_TRUE(d().call("crash").value("ok", false));
  EXPECT_TRUE(
      d().wait_event([](const Json& e) { return e["event"] == "web-content-terminated"; }, from));
  ASSERT_TRUE(d().wait_page_loaded(from));
  auto r = d().eval(page(R"JS(
    const echo = await call('plugin:kestrin-test|echo', { after: 'crash' });
    return JSON.parse(echo.text);)JS"));
  EXPECT_EQ(r, Json({{"after", "crash"}}));
}

// ---- closing and window state ----------------------------------------------------------------

class DesktopLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    require_display();
    home_ = make_home();
  }
  void TearDown() override { fs::remove_all(home_); }

  static bool saw_run(const Desktop& d, const char* kind) {
    for (const auto& e : d.events())
      if (e["event"] == "run" && e["kind"] == kind) return true;
    return false;
  }

  fs::path home_;
};

TEST_F(DesktopLifecycle, CloseWithoutSubscriberExitsZeroAndSavesWindowState) {
  Desktop d(home_);
  ASSERT_TRUE(d.wait_page_loaded());
  auto geometry = d.call("window");
  ASSERT_TRUE(geometry.value("ok", false));
  // First launch: the minimum size, not the 800 by 600 default. The minimum is the page's; the
  // window adds the menu bar above it.
  auto inner = d.eval("return [innerWidth, innerHeight];");
  EXPECT_EQ(inner, Json::array({1200, 700}));
  EXPECT_EQ(geometry["value"]["width"], 1200);
  EXPECT_GT(geometry["value"]["height"], 700);
  // Title and icon come from the application's configuration.
  EXPECT_EQ(geometry["value"]["title"], "Kestrin");
  EXPECT_EQ(geometry["value"]["iconWidth"], 32);

  ASSERT_TRUE(d.call("close").value("ok", false));
  EXPECT_EQ(d.wait_exit(), 0);
  EXPECT_TRUE(saw_run(d, "window-close-requested"));
  EXPECT_TRUE(saw_run(d, "exit-requested"));
  EXPECT_TRUE(saw_run(d, "exit"));

  auto saved = Json::parse(read_file(data_folder(home_) / ".window-state.json"), nullptr, false);
  ASSERT_TRUE(saved.is_object()) << "no window state saved";
  EXPECT_EQ(saved["main"]["width"], geometry["value"]["width"]);
  EXPECT_EQ(saved["main"]["height"], geometry["value"]["height"]);
  EXPECT_EQ(saved["main"]["x"], geometry["value"]["x"]);
  EXPECT_EQ(saved["main"]["y"], geometry["value"]["y"]);
  EXPECT_EQ(saved["main"]["maximized"], false);
  EXPECT_FALSE(saved["main"].contains("visible"));
}

// The interface takes every close request over: it flushes its work, then destroys the window.
// (Keeping the window, `cancel_close`, is covered by the close guard's own tests: the interface
// only keeps it while a page with unsaved work asks the user.)
TEST_F(DesktopLifecycle, InterfaceTakesTheCloseOverAndEndsTheProgram) {
  Desktop d(home_);
  ASSERT_TRUE(d.wait_page_loaded());
  ASSERT_TRUE(d.call("close").value("ok", false));
  EXPECT_EQ(d.wait_exit(), 0);
}

// The test build shortens the wait for the page's answer; the time-out path is the same.
TEST_F(DesktopLifecycle, PageThatNeverAnswersDoesNotKeepTheWindowOpen) {
  Desktop d(home_, {}, std::nullopt, {"KESTRIN_TEST_CLOSE_ANSWER_MS=500"});
  ASSERT_TRUE(d.wait_page_loaded());
  d.eval(page("ipc.subscribe('window://close-requested', () => {});"));
  ASSERT_TRUE(d.call("close").value("ok", false));
  EXPECT_EQ(d.wait_exit(), 0);
  EXPECT_NE(read_file(data_folder(home_) / "logs" / "session.log")
                .find("did not answer its close request in time"),
            std::string::npos);
}

// A window of the configuration that cannot be built stops the start-up the way every fatal
// error does: a crash record, then the abort.
TEST_F(DesktopLifecycle, AWindowThatCannotBeBuiltTakesTheFatalPath) {
  Desktop d(home_, {}, std::nullopt, {"KESTRIN_TEST_WINDOW_TWICE=1"});
  auto code = d.wait_exit();
  ASSERT_TRUE(code) << "the program did not end";
  EXPECT_EQ(*code, 128 + SIGABRT);
  const std::string record = read_file(home_ / ".local" / "share" / "Vantorel" / "ks-panics.jsonl");
  EXPECT_NE(record.find("Failed to setup app: window main could not be built"), std::string::npos)
      << record;
}

TEST_F(DesktopLifecycle, WindowComesBackAtSavedGeometryButAlwaysVisible) {
  fs::create_directories(data_folder(home_));
  std::ofstream(data_folder(home_) / ".window-state.json") << R"({
    "main": { "width": 1250, "height": 760, "x": 20, "y": 30, "maximized": false,
              "visible": false, "decorated": true, "fullscreen": false }
  })";
  Desktop d(home_);
  ASSERT_TRUE(d.wait_page_loaded());
  auto w = d.call("window");
  ASSERT_TRUE(w.value("ok", false)) << w.dump();
  EXPECT_EQ(w["value"]["width"], 1250);
  EXPECT_EQ(w["value"]["height"], 760);
  EXPECT_EQ(w["value"]["x"], 20);
  EXPECT_EQ(w["value"]["y"], 30);
  EXPECT_EQ(w["value"]["visible"], true);
  d.call("close");
  EXPECT_EQ(d.wait_exit(), 0);
}

// ---- the application shell in the program: tray, quit items, start-up ----------------------

bool tray_created(const Json& e) {
  return e["event"] == "tray" && e["op"] == "create" && e["id"] == "main";
}

TEST_F(DesktopLifecycle, TrayMenuTogglesTheWindowAndReportsEachItemToThePage) {
  Desktop d(home_);
  ASSERT_TRUE(d.wait_page_loaded());
  ASSERT_TRUE(d.wait_event(tray_created)) << "the set-up step built no tray";
  d.eval(page(R"JS(
    window.__tray = [];
    ipc.subscribe('systemTray', (p) => window.__tray.push(p.message));)JS"));

  ASSERT_TRUE(d.call("activate_tray", {{"item", "toggle-visibility"}}).value("ok", false));
  EXPECT_EQ(d.call("window")["value"]["visible"], false);
  ASSERT_TRUE(d.call("activate_tray", {{"item", "toggle-visibility"}}).value("ok", false));
  EXPECT_EQ(d.call("window")["value"]["visible"], true);

  auto from = d.mark();
  std::vector<std::string> pictures;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(d.call("activate_tray", {{"item", "toggle-tray-icon"}}).value("ok", false));
    auto icon =
        d.wait_event([](const Json& e) { return e["event"] == "tray" && e["op"] == "icon"; }, from);
    ASSERT_TRUE(icon);
    pictures.push_back((*icon)["sha256"]);
    from = d.mark();
  }
  EXPECT_NE(pictures[0], pictures[1]);  // the alternate picture, then the main one again

  auto seen = d.eval(page(R"JS(
    await until(() => window.__tray.length === 4);
    return window.__tray;)JS"));
  EXPECT_EQ(seen, Json::array({"toggle-visibility", "toggle-visibility", "toggle-tray-icon",
                               "toggle-tray-icon"}));
  EXPECT_TRUE(d.running());
  d.call("close");
  EXPECT_EQ(d.wait_exit(), 0);
}

TEST_F(DesktopLifecycle, TrayQuitItemClosesTheWindowAndExitsZero) {
  Desktop d(home_);
  ASSERT_TRUE(d.wait_page_loaded());
  ASSERT_TRUE(d.wait_event(tray_created));
  ASSERT_TRUE(d.call("activate_tray", {{"item", "quit"}}).value("ok", false));
  EXPECT_EQ(d.wait_exit(), 0);
  EXPECT_TRUE(saw_run(d, "window-close-requested"));  // closed, not ended abruptly

  // The start-up routine ran: the session log is open, the set-up step made its folder.
  EXPECT_TRUE(fs::exists(data_folder(home_) / "logs" / "session.log"));
  EXPECT_TRUE(fs::is_directory(data_folder(home_) / "project-library"));
  EXPECT_FALSE(fs::exists(home_ / ".local/share/Vantorel/ks-panics.jsonl"));
}

TEST_F(DesktopLifecycle, ASecondLaunchIsHandedToTheFirstAndEndsWithStatusZero) {
  Desktop first(home_);
  ASSERT_TRUE(first.wait_page_loaded());
  first.eval(page(R"JS(
    window.__launches = [];
    ipc.subscribe('newInstance', (p) => window.__launches.push(p));)JS"));

  fs::path folder = home_ / "Downloads";
  fs::create_directories(folder);
  {
    Desktop second(home_, {"kestrin://item/abc"}, folder);
    EXPECT_EQ(second.wait_exit(), 0);
  }
  auto launches = first.eval(page(R"JS(
    await until(() => window.__launches.length > 0);
    return window.__launches;)JS"));
  ASSERT_EQ(launches.size(), 1u) << launches.dump();
  EXPECT_EQ(launches[0]["args"], Json::array({kTestDesktop, "kestrin://item/abc"}));
  EXPECT_EQ(launches[0]["cwd"], folder.string());
  EXPECT_TRUE(first.running());
  first.call("close");
  EXPECT_EQ(first.wait_exit(), 0);
}

// The launch recovery runs in the program with the web engine folders the host uses: a killed
// web process reloads the page once, a second kill in the same epoch asks to heal, and "Reset
// and restart" starts the program again, which clears the host's caches before it opens them.
TEST_F(DesktopLifecycle, KilledWebProcessReloadsOnceThenTheHealClearsTheHostsCaches) {
  auto cache = cache_folder(home_) / "webkit";
  auto marker = cache / "kestrin-test-marker";
  Desktop d(home_);
  ASSERT_TRUE(d.wait_page_loaded());
  auto first = d.mark();
  ASSERT_GE(d.kill_web_processes(), 1u);
  ASSERT_TRUE(
      d.wait_event([](const Json& e) { return e["event"] == "web-content-terminated"; }, first));
  ASSERT_TRUE(d.wait_page_loaded(first)) << "the page did not come back";
  auto alive = d.eval(page(R"JS(
    return JSON.parse((await call('plugin:kestrin-test|echo', { after: 'kill' })).text);)JS"));
  EXPECT_EQ(alive, Json({{"after", "kill"}}));

  ASSERT_TRUE(fs::is_directory(cache)) << "the host keeps no caches where the recovery clears them";
  std::ofstream(marker) << "stale";
  ASSERT_TRUE(d.call("answer_dialogs", {{"answers", {{"message", {true}}}}}).value("ok", false));
  auto second = d.mark();
  ASSERT_GE(d.kill_web_processes(), 1u);
  auto dialog = d.wait_event(
      [](const Json& e) { return e["event"] == "dialog" && e["kind"] == "message"; }, second);
  ASSERT_TRUE(dialog) << "no dialog after the second kill";
  EXPECT_EQ((*dialog)["title"], "Kestrin needs to restart");
  EXPECT_EQ((*dialog)["message"],
            "Kestrin's display engine keeps stopping.  Clearing its caches may fix this.  No "
            "user data is affected.");
  EXPECT_EQ((*dialog)["level"], "warning");
  EXPECT_EQ((*dialog)["ok"], "Reset and restart");
  EXPECT_EQ((*dialog)["cancel"], "Quit");
  EXPECT_EQ((*dialog)["answer"], true);

  int reloads = 0, dialogs = 0;
  for (std::size_t i = first; i < second; ++i) {
    const auto& e = d.events()[i];
    reloads += e["event"] == "page-load" && e["phase"] == "started";
    dialogs += e["event"] == "dialog";
  }
  EXPECT_EQ(reloads, 1);
  EXPECT_EQ(dialogs, 0);

  // The program starts again in the same process, on the same control channel.
  auto restarted = d.wait_event(
      [](const Json& e) { return e["event"] == "run" && e["kind"] == "ready"; }, second);
  ASSERT_TRUE(restarted) << "the program did not start again";
  ASSERT_TRUE(d.wait_page_loaded(second));
  EXPECT_FALSE(fs::exists(marker));
  auto record = Json::parse(read_file(data_folder(home_) / "launch-incident.json"), nullptr, false);
  ASSERT_TRUE(record.is_object());
  EXPECT_EQ(record["state"], "recovering");
  EXPECT_EQ(record["heal_rung"], 1);
  EXPECT_EQ(record["unhealthy_streak"], 1);
  d.call("close");
  EXPECT_EQ(d.wait_exit(), 0);
}

#ifdef KESTRIN_TEST_PAGES
// ---- the project stores through the bridge ---------------------------------------------------

// The stores' page script (the end-to-end one, bundled apart from the interface), evaluated in
// the program's page: the page's own store instances over the real `fs` plugin and library.
class DesktopProjectStores : public DesktopLifecycle {
 protected:
  static constexpr std::size_t kMiB = 1 << 20;
  // One sample above the 4 MiB piece size, one at it, one below: 9 MiB in all.
  static inline const std::vector<std::size_t> kSizes = {5 * kMiB - 3, 3 * kMiB, kMiB + 3};

  static void load(Desktop& d) {
    static const std::string script =
        read_file(testing::beside_program(KESTRIN_TEST_PAGES) / "project-stores.js");
    ASSERT_FALSE(script.empty()) << "the stores' page script was not built";
    ASSERT_EQ(d.eval(script + "\nreturn typeof window.projectStoresTest;"), "object");
  }
  static Json stores(Desktop& d, const std::string& call) {
    return d.eval("return await window.projectStoresTest." + call + ";");
  }
  static std::string sizes() { return Json(kSizes).dump(); }

  // The page script's sample pattern, rebuilt here to check the bytes on disk.
  static std::string pattern(std::size_t length, int seed) {
    std::string out(length, '\0');
    for (std::size_t i = 0; i < length; ++i)
      out[i] = static_cast<char>((i * 131 + seed * 17 + (i >> 12)) & 255);
    return out;
  }

  static std::optional<fs::path> find_folder(const fs::path& root, const std::string& name) {
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (e.is_directory() && e.path().filename() == name) return e.path();
    }
    return std::nullopt;
  }
};

TEST_F(DesktopProjectStores, NineMebibytesSurviveAReloadAndTheBinRoundTrip) {
  Desktop d(home_);
  ASSERT_TRUE(d.wait_page_loaded());
  load(d);
  auto saved = stores(d, "add('Nine', [1, 2, 3, 4, 5], " + sizes() + ")");
  ASSERT_TRUE(saved.is_object()) << saved.dump();
  const std::string id = saved["id"];
  ASSERT_TRUE(saved["dataDir"].is_string()) << saved.dump();
  auto expected = stores(d, "expected(" + sizes() + ")");
  ASSERT_EQ(expected.size(), kSizes.size()) << expected.dump();

  // Written in pieces through opened files, yet whole and exact on disk.
  auto folder = find_folder(home_, saved["dataDir"]);
  ASSERT_TRUE(folder) << "no project folder " << saved["dataDir"];
  for (std::size_t i = 0; i < kSizes.size(); ++i) {
    auto file = *folder / ("sample-" + std::to_string(i) + "-" + std::to_string(i + 1) + ".wav");
    EXPECT_TRUE(read_file(file) == pattern(kSizes[i], static_cast<int>(i) + 1)) << file;
  }
  EXPECT_EQ(read_file(*folder / "project.tar"), std::string("\1\2\3\4\5"));
  for (const auto& e : fs::directory_iterator(folder->parent_path()))
    EXPECT_FALSE(e.path().filename().string().ends_with(".pending")) << e.path();

  const Json whole = {{"name", "Nine"}, {"tar", {1, 2, 3, 4, 5}}, {"samples", expected}};
  auto from = d.mark();
  d.eval("setTimeout(() => location.reload(), 0); return true;");
  ASSERT_TRUE(d.wait_page_loaded(from)) << "the page did not come back";
  load(d);
  EXPECT_EQ(stores(d, "read('" + id + "')"), whole);

  EXPECT_EQ(stores(d, "moveToBin('" + id + "')"), Json::array({id}));
  EXPECT_EQ(stores(d, "read('" + id + "')"), Json(nullptr));

  // Restored from the Recycle Bin page as a user would.
  auto restored = d.eval(page(R"JS(
    location.hash = '#/recycle-bin';
    const restore = () => document.querySelector('button[aria-label="Restore Nine"]');
    await until(() => restore() !== null);
    restore().click();
    await until(() => restore() === null);
    return true;)JS"));
  ASSERT_EQ(restored, true);
  load(d);
  EXPECT_EQ(stores(d, "read('" + id + "')"), whole);
  d.call("close");
  EXPECT_EQ(d.wait_exit(), 0);
}

// ---- project rendering in the window --------------------------------------------------------

// The project playback page script (the end-to-end one) in the program's page: the interface's
// renderer builds its voice chains and the master delay on WebKit's offline context. Chromium
// renders the fixture's raw peak at 3.44 dBFS; engines differ in their filters, so the window's
// may differ by 0.1 dB, and peak protection brings it to -0.1 dBFS.
TEST_F(DesktopSession, ProjectRenderPeaksAsInChromium) {
  static const std::string script =
      read_file(testing::beside_program(KESTRIN_TEST_PAGES) / "project-playback.js");
  ASSERT_FALSE(script.empty()) << "the playback page script was not built";
  auto r = d().eval(script + "\nreturn await window.playbackTest.renderPeak();");
  ASSERT_TRUE(r.is_object()) << r.dump();
  EXPECT_EQ(r["frames"], 6 * 44100);
  EXPECT_NEAR(r["rawDb"].get<double>(), 3.44, 0.1);
  EXPECT_NEAR(r["protectedDb"].get<double>(), -0.1, 0.001);
}

// The Sample Editor's player on WebKit's own audio context: a note starts without error, builds
// its source, gain and panner, and enters and leaves the note list. Without a sound card the
// context stays suspended, so the graph and the list are checked, not the sound.
TEST_F(DesktopSession, EditorNoteStartsOnTheWebviewsAudioContext) {
  static const std::string script =
      read_file(testing::beside_program(KESTRIN_TEST_PAGES) / "editor-player.js");
  ASSERT_FALSE(script.empty()) << "the editor player page script was not built";
  auto r = d().eval(script + "\nreturn await window.editorPlayerTest.startNote();");
  ASSERT_TRUE(r.is_object()) << r.dump();
  EXPECT_EQ(r["started"], true) << r.dump();
  EXPECT_EQ(r["during"], Json::array({"mse-60-1"}));
  EXPECT_EQ(r["after"], Json::array());
  EXPECT_EQ(r["made"], Json::array({"createBuffer", "createBufferSource", "createGain",
                                    "createStereoPanner"}));
}

// The sample paths over WebKit's audio engine, which interpolates without an anti-alias filter:
// every change of rate or speed leaves no alias of a tone above the new Nyquist frequency; a
// 24-bit AIFF, a looped WAV and a 46,875 Hz sampler file open at their own rate with their
// loops at the right frames; damaged files are refused in the editor's words, and an MP3 after
// them still opens, without its encoder delay; a decode that never answers is reported and the
// next file still opens.
TEST_F(DesktopSession, SamplePathsHoldOverWebKitsAudio) {
  static const std::string script =
      read_file(testing::beside_program(KESTRIN_TEST_PAGES) / "audio-paths.js");
  ASSERT_FALSE(script.empty()) << "the audio paths page script was not built";
  auto levels = d().eval(script + "\nreturn await window.audioPathsTest.aliasLevels();");
  ASSERT_TRUE(levels.is_object()) << levels.dump();
  EXPECT_GE(levels.size(), 12u) << levels.dump();
  for (const auto& [path, db] : levels.items()) EXPECT_LT(db.get<double>(), -60) << path;

  auto r = d().eval(script + "\nreturn await window.audioPathsTest.editorOpens();");
  ASSERT_TRUE(r.is_object()) << r.dump();
  EXPECT_EQ(r["aiff24"], Json({{"sampleRate", 48000},
                               {"bitDepth", 24},
                               {"frames", 4800},
                               {"midiNote", 62},
                               {"loopStartFrame", 480},
                               {"loopEndFrame", 4320}}));
  EXPECT_EQ(r["smplWav"], Json({{"sampleRate", 44100},
                                {"bitDepth", 16},
                                {"frames", 44100},
                                {"midiNote", 57},
                                {"loopStartFrame", 4410},
                                {"loopEndFrame", 22050}}));
  EXPECT_EQ(r["sampler"]["sampleRate"], 46875) << r["sampler"].dump();
  EXPECT_EQ(r["sampler"]["loopStartFrame"], 10000);
  EXPECT_EQ(r["sampler"]["loopEndFrame"], 40000);
  EXPECT_EQ(r["wav24"]["bitDepth"], 24) << r["wav24"].dump();
  for (const char* name : {"empty", "pastChunk"})
    EXPECT_NE(r[name].value("error", "").find("The format may not be supported."),
              std::string::npos)
        << name << ": " << r[name].dump();
  EXPECT_EQ(r["mp3After"]["frames"], r["mp3Frames"]) << r["mp3After"].dump();

  auto stuck = d().eval(script + "\nreturn await window.audioPathsTest.stuckDecode();");
  ASSERT_TRUE(stuck.is_object()) << stuck.dump();
  EXPECT_EQ(stuck["stuck"].value("error", ""),
            "Could not decode \"stuck.mp3\". The format may not be supported. Try converting to "
            "16-bit WAV first.");
  EXPECT_EQ(stuck["next"]["frames"], r["mp3Frames"]) << stuck.dump();
}

// The audio backend's contract over WebKit: the cases the Node stand-in passes in Vitest, each
// answering the problems it found.
TEST_F(DesktopSession, AudioBackendContractHoldsOverWebKitsAudio) {
  static const std::string script =
      read_file(testing::beside_program(KESTRIN_TEST_PAGES) / "backend-contract.js");
  ASSERT_FALSE(script.empty()) << "the backend contract page script was not built";
  auto r = d().eval(script + "\nreturn await window.backendContractTest.run();");
  ASSERT_TRUE(r.is_object()) << r.dump();
  EXPECT_GE(r.size(), 9u) << r.dump();
  for (const auto& [name, problems] : r.items()) EXPECT_EQ(problems, Json::array()) << name;
}

// The Insights share card in the program's page: its QR code and the card drawn to a PNG, both
// within the window's security policy (which blocks WebAssembly).
TEST_F(DesktopSession, ShareCardRendersToAPng) {
  static const std::string script =
      read_file(testing::beside_program(KESTRIN_TEST_PAGES) / "share-card.js");
  ASSERT_FALSE(script.empty()) << "the share card page script was not built";
  auto r = d().eval(script + "\nreturn await window.shareCardTest.render();");
  ASSERT_TRUE(r.is_object()) << r.dump();
  EXPECT_EQ(r["qr"], true) << r.dump();
  EXPECT_EQ(r["magic"], Json::array({0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a}));
  EXPECT_GT(r["length"].get<int>(), 1000);
}
#endif

}  // namespace
}  // namespace kestrin
