/*
 * Checks the JSON-lines file that a crash leaves behind, from the bytes of one line up to real
 * crashes. The early tests call the path, format, append, read and clear functions directly, with
 * a fake environment or a TempDir in place of the user's own data folder. The death tests run the
 * whole chain: a forked child sets its HOME, installs the hook, opens a session log and dies, and
 * the parent then reads both files from the folder it gave the child.
 */
#include "src/shell/crash_log.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <stdexcept>
#include <thread>

#include "platform/core/testing/temp_dir.h"
#include "platform/core/thread_name.h"
#include "src/shell/session_log.h"

namespace kestrin::shell {
namespace {

using kestrin::testing::slurp;
using kestrin::testing::spit;
using kestrin::testing::TempDir;

// Answers for HOME alone, so XDG_DATA_HOME reads as unset and the path falls back to .local/share
// under HOME. Passing nullopt plays a process without HOME.
AppFolders::Env env_with(std::optional<std::string> home) {
  return [home](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return home;
    return std::nullopt;
  };
}

std::string line_for(const std::string& display, const char* home = "",
                     const char* userprofile = "", const char* thread = "main") {
  char out[32768];
  std::size_t n = format_panic_line(out, sizeof out, display.data(), display.size(), thread, 42,
                                    home, userprofile);
  return std::string(out, n);
}

// Parsing undoes the JSON escapes, so the case tables can state the expected message as plain
// text.
std::string message_of(const std::string& line) {
  return Json::parse(line)["message"].get<std::string>();
}

TEST(CrashLog, LivesInTheMakersFolderOfTheUsersDataFolder) {
  EXPECT_EQ(panic_log_path(env_with("/home/ada")).value(),
            "/home/ada/.local/share/Vantorel/ks-panics.jsonl");
  // Both variables are set here, which shows that XDG_DATA_HOME wins over HOME.
  auto xdg = [](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return "/home/ada";
    if (name == "XDG_DATA_HOME") return "/data";
    return std::nullopt;
  };
  EXPECT_EQ(panic_log_path(xdg).value(), "/data/Vantorel/ks-panics.jsonl");
  EXPECT_EQ(panic_log_path(env_with(std::nullopt)).error(), "HOME not set");
}

// Compares raw bytes, because parsing the line would hide the key order and the spacing. The
// control byte is escaped while é stays as UTF-8.
TEST(CrashLog, WritesCompactLinesWithSortedKeys) {
  EXPECT_EQ(line_for("panicked at a.cpp:1:2:\nboom \"x\" \\ \t\x01 é"),
            "{\"message\":\"panicked at a.cpp:1:2:\\nboom \\\"x\\\" \\\\ \\t\\u0001 é\","
            "\"thread\":\"main\",\"ts\":42}\n");
}

TEST(CrashLog, CutsToAThousandCharactersThenMasksHome) {
  struct Case {
    std::string name, display, home, userprofile, expected;
  };
  const std::string a998(998, 'a');
  // The cut counts characters: 999 a's and é make 1000 characters in 1001 bytes, and only the b is
  // dropped. It also comes before the masking: 998 a's leave room for just "/h" of the home path,
  // which no longer matches and stays. Masking first would have given 998 a's and "~".
  const Case cases[] = {
      {"long", std::string(5000, 'x'), "", "", std::string(1000, 'x')},
      {"characters, not bytes", std::string(999, 'a') + "éb", "", "", std::string(999, 'a') + "é"},
      {"home twice", "at /home/ada/x.cpp and /home/ada/y", "/home/ada", "", "at ~/x.cpp and ~/y"},
      {"one-byte home is not masked", "/x/y", "/", "", "/x/y"},
      {"userprofile too", "C:/Users/ada and /home/ada", "/home/ada", "C:/Users/ada", "~ and ~"},
      {"masked after the cut", a998 + "/home/ada", "/home/ada", "", a998 + "/h"},
      {"invalid bytes replaced",
       "a\xff"
       "b",
       "", "",
       "a\xEF\xBF\xBD"
       "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(message_of(line_for(c.display, c.home.c_str(), c.userprofile.c_str())), c.expected);
  }
}

TEST(CrashLog, AppendsOnlyWhileTheFileIsWithinTheCap) {
  TempDir dir;
  const std::string line = "{\"message\":\"m\",\"thread\":\"main\",\"ts\":1}\n";
  struct Case {
    std::size_t existing;
    bool appended;
  };
  // The size is checked before the write, not after it. A file of exactly 65,536 bytes still takes
  // the 39-byte line and ends at 65,575; one byte more and the line is refused with the file
  // unchanged.
  for (Case c : {Case{0, true}, Case{65'536, true}, Case{65'537, false}}) {
    SCOPED_TRACE(c.existing);
    // In the case of 0 nothing is written beforehand, so the append has to create both the folders
    // and the file.
    auto path = dir / ("deep/er/" + std::to_string(c.existing) + ".jsonl");
    if (c.existing > 0) spit(path, std::string(c.existing, 'x'));
    EXPECT_EQ(append_panic_line(path.c_str(), line.data(), line.size()), c.appended);
    EXPECT_EQ(slurp(path).size(), c.existing + (c.appended ? line.size() : 0));
  }
}

TEST(CrashLog, ReadsTheLastTenCompleteLines) {
  TempDir dir;
  auto env = env_with(dir.path.string());
  auto path = panic_log_path(env).value();
  EXPECT_EQ(read_native_panics(env).value(), Json::array());  // no file

  std::string text;
  // The lines end in \r\n, which the reader has to accept as well as a bare \n.
  for (int i = 1; i <= 15; ++i) text += "{\"n\":" + std::to_string(i) + "}\r\n";
  text += "\n{\"n\":16,\"message\":\"cut sh";  // the crash cut the last line short
  spit(path, text);
  Response r = read_native_panics(env);
  ASSERT_FALSE(r.is_error()) << r.value();
  Json expected = Json::array();
  // Of 15 whole lines the last ten are 6 to 15. The blank line and the cut-off 16 must not use up
  // places among the ten, or the list would start later than 6.
  for (int i = 6; i <= 15; ++i) expected.push_back({{"n", i}});
  EXPECT_EQ(r.value(), expected);
}

TEST(CrashLog, ClearsTheFileAndTreatsAMissingOneAsCleared) {
  TempDir dir;
  auto env = env_with(dir.path.string());
  auto path = panic_log_path(env).value();
  spit(path, "{}\n");
  EXPECT_TRUE(clear_native_panics(env).value().is_null());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(clear_native_panics(env).value().is_null());
  // Both commands share one signature and must report a missing HOME as an error, unlike a missing
  // file, which is a normal, empty result.
  for (auto* command : {&read_native_panics, &clear_native_panics}) {
    Response r = (*command)(env_with(std::nullopt));
    ASSERT_TRUE(r.is_error());
    EXPECT_EQ(r.value(), "HOME not set");
  }
}

// Each crash runs in a child process with its own HOME and session log; the parent then reads
// what the fatal path left behind.
struct CrashCase {
  const char* name;
  void (*crash)();
  // The signal that ends the child. An uncaught exception and a panic both finish as SIGABRT, so
  // the message is what tells those cases apart.
  int signal;
  const char* thread;
  const char* message_part;
};

// The name is 23 characters, longer than the 15 that Linux keeps for a thread, and the crash line
// is expected to carry it whole. The join never returns, since the fault ends the process.
void segfault_in_named_thread() {
  std::thread([] {
    set_thread_name("vantorel-capture-writer");
    // Volatile keeps the compiler from dropping the store to a null pointer, without which there
    // would be no fault.
    volatile int* nowhere = nullptr;
    *nowhere = 1;
  }).join();
}

void segfault_in_unnamed_thread() {
  std::thread([] {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
  }).join();
}

void uncaught_exception() {
  // Escaping a noexcept function ends in std::terminate, out of the test framework's reach.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wterminate"
  []() noexcept { throw std::runtime_error("the library folder vanished"); }();
#pragma GCC diagnostic pop
}

// The expected message part is this source file's name, so the function has to stay in this file
// for its case to pass.
void fatal_error() {
  panic("Failed to setup app: no window");
}

void abort_call() {
  std::abort();
}

TEST(CrashLogDeathTest, ACrashLeavesExactlyOneLine) {
  // The fast style forks and runs the statement straight away, so the child sees this very home
  // and case. The threadsafe style would run the test afresh in the child, with a TempDir of its
  // own that the parent could not find.
  GTEST_FLAG_SET(death_test_style, "fast");
  const CrashCase cases[] = {
      {"segfault", segfault_in_named_thread, SIGSEGV, "vantorel-capture-writer",
       "fatal signal SIGSEGV: segmentation fault at address 0x0"},
      {"segfault unnamed", segfault_in_unnamed_thread, SIGSEGV, "unnamed", "fatal signal SIGSEGV"},
      {"exception", uncaught_exception, SIGABRT, "main",
       "panicked at <uncaught exception>:\nstd::runtime_error: the library folder vanished"},
      {"panic", fatal_error, SIGABRT, "main", "crash_log_test.cpp"},
      {"abort", abort_call, SIGABRT, "main", "fatal signal SIGABRT: aborted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    auto unix_now = [] {
      return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count());
    };
    // Whole seconds, like the ts field, so a crash within the same second gives equal values and
    // the bounds below include both ends.
    std::uint64_t before = unix_now();
    // The block runs only in the child, so the parent's environment and signal handlers stay as
    // they were. XDG_DATA_HOME is unset because it would move the panic file away from home. The
    // last argument is matched against what the child wrote to stderr.
    EXPECT_EXIT(
        {
          setenv("HOME", home.path.c_str(), 1);
          unsetenv("XDG_DATA_HOME");
          unsetenv("USERPROFILE");
          install_crash_hook();
          open_session_log({home / "logs"});
          c.crash();
        },
        ::testing::KilledBySignal(c.signal), "panicked at");
    std::uint64_t after = unix_now();

    std::string text = slurp(home / ".local/share/Vantorel/ks-panics.jsonl");
    // A panic or an uncaught exception ends in abort, and the abort case shows that SIGABRT is
    // reported too. A count of one proves that the signal adds no second line to a crash already
    // recorded.
    ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    Json entry = Json::parse(text);
    EXPECT_EQ(entry["thread"], c.thread);
    EXPECT_NE(entry["message"].get<std::string>().find(c.message_part), std::string::npos)
        << entry["message"];
    EXPECT_GE(entry["ts"].get<std::uint64_t>(), before);
    EXPECT_LE(entry["ts"].get<std::uint64_t>(), after);

    std::string log = slurp(home / "logs" / "session.log");
    EXPECT_NE(log.find("[ERROR][app_lib] PANIC: panicked at"), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace kestrin::shell
