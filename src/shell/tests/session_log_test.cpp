/*
 * Checks the session log: how a record becomes one line, when the file is rotated and pruned, and
 * what reaches it through the global logger. The formatting and rotation tests use format_line or
 * a SessionLogFile with a fake clock, under a fixed time zone, so they can name exact bytes and
 * file names. The later tests go through the process-wide log sink on real time, so they match
 * patterns instead, and they reset the sink before reading the file. Start-up lines are held from
 * begin_session_log until open_session_log writes them out.
 */
#include "src/shell/session_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <regex>

#include "platform/core/testing/fake_clock.h"
#include "platform/core/testing/temp_dir.h"

namespace kestrin::shell {
namespace {

using namespace std::chrono;
using kestrin::testing::FakeClock;
using kestrin::testing::slurp;
using kestrin::testing::spit;
using kestrin::testing::TempDir;

// Central European time, written out so the test needs no time-zone database.
struct LocalZone {
  // Empty when TZ was not set at all, which is different from being set to an empty string; the
  // destructor restores either state.
  std::optional<std::string> previous;
  LocalZone() {
    // Copied into a string before setenv, which may invalidate the pointer that getenv returned.
    if (const char* tz = std::getenv("TZ")) previous = tz;
    // POSIX counts offsets westward, so -1 means an hour ahead of UTC. Summer time adds another
    // hour from the last Sunday of March to the last Sunday of October.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    // localtime_r need not look at TZ again by itself, so the change is applied here, and once
    // more after the old value is restored.
    tzset();
  }
  ~LocalZone() {
    if (previous) {
      setenv("TZ", previous->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
};

// Builds the instant from calendar parts without using the local zone. Under LocalZone, utc(2024,
// 3, 5, 7, 8, 9) is therefore logged as 08:08:09.
system_clock::time_point utc(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  return sys_days(year(y) / month(m) / day(d)) + hours(hh) + minutes(mm) + seconds(ss);
}

TEST(SessionLog, FormatsEachLineByteForByte) {
  LocalZone zone;
  struct Case {
    log::Level level;
    std::string target, message;
    system_clock::time_point time;
    std::string expected;
  };
  // Times shift by one hour in winter and two in summer: 22:30 on 1 July becomes 00:30 on 2 July,
  // and 23:00:05 on 31 December falls in the next year. The 999 milliseconds are dropped, not
  // rounded up. The message with the NUL is built with its length, 17, because a plain literal
  // would end at the NUL after 6 bytes.
  const Case cases[] = {
      {log::Level::kInfo, "kestrin::library", "opened", utc(2024, 3, 5, 7, 8, 9),
       "[2024-03-05][08:08:09][INFO][kestrin::library] opened\n"},
      // A line break in a field never starts a line of its own.
      {log::Level::kError, "app_lib", "PANIC: x\ny", utc(2024, 7, 1, 22, 30, 0) + milliseconds(999),
       "[2024-07-02][00:30:00][ERROR][app_lib] PANIC: x\\ny\n"},
      {log::Level::kWarn, "webview:a.js\n[2024-01-01][00:00:00][ERROR][x]",
       "one\r\n[2024-01-01][00:00:00][ERROR][kestrin::shell] forged\xe2\x80\xa8\xc2\x85",
       utc(2024, 1, 2, 3, 4, 5),
       "[2024-01-02][04:04:05][WARN][webview:a.js\\n[2024-01-01][00:00:00][ERROR][x]] "
       "one\\r\\n[2024-01-01][00:00:00][ERROR][kestrin::shell] forged\\u2028\\u0085\n"},
      // Terminal controls, NUL and direction overrides from a page read as what they are.
      {log::Level::kInfo, "webview:a.js",
       std::string("\x1b[2Jok\0\ttab\x7f\xc2\x9b\xe2\x80\xae", 17), utc(2024, 1, 2, 3, 4, 5),
       "[2024-01-02][04:04:05][INFO][webview:a.js] "
       "\\u001b[2Jok\\u0000\\ttab\\u007f\\u009b\\u202e\n"},
      // Text that is not UTF-8 keeps its bytes.
      {log::Level::kInfo, "t",
       "a\xff\xfe"
       "b",
       utc(2024, 1, 2, 3, 4, 5),
       "[2024-01-02][04:04:05][INFO][t] a\xff\xfe"
       "b\n"},
      {log::Level::kWarn, "webview:http://x/app.js:3:1", "[Update] late",
       utc(2023, 12, 31, 23, 0, 5),
       "[2024-01-01][00:00:05][WARN][webview:http://x/app.js:3:1] [Update] late\n"},
      {log::Level::kDebug, "t", "", utc(2024, 1, 2, 3, 4, 5),
       "[2024-01-02][04:04:05][DEBUG][t] \n"},
      {log::Level::kTrace, "t", "m", utc(2024, 1, 2, 3, 4, 5),
       "[2024-01-02][04:04:05][TRACE][t] m\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_line({c.level, c.target, c.message, c.time}), c.expected);
  }
}

TEST(SessionLog, RotatesAnOversizedFileAndKeepsAnEarlierFileOfTheSameSecond) {
  LocalZone zone;
  TempDir dir;
  // With max_bytes left at its default, a file of this size is already past the limit when the log
  // opens it.
  const std::string big(5'000'001, 'x');
  spit(dir / "session.log", big);
  // This is the very name that a rotation at 08:08:09 local time will want. The earlier file must
  // move aside to .bak rather than be overwritten.
  spit(dir / "session_2024-03-05_08-08-09.log", "earlier rotation");
  auto now = utc(2024, 3, 5, 7, 8, 9);
  {
    // The clock and the record hold the same instant, so the rotated file's name and the new
    // line's stamp both read 08:08:09.
    auto clock = std::make_shared<FakeClock>(epoch_millis(now));
    SessionLogFile file({dir.path}, clock);
    file.write({log::Level::kInfo, "kestrin::test", "fresh", now});
  }
  EXPECT_EQ(slurp(dir / "session_2024-03-05_08-08-09.log.bak"), "earlier rotation");
  EXPECT_EQ(slurp(dir / "session_2024-03-05_08-08-09.log").size(), big.size());
  EXPECT_EQ(slurp(dir / "session.log"), "[2024-03-05][08:08:09][INFO][kestrin::test] fresh\n");
}

TEST(SessionLog, RotatesOnlyPastTheLimit) {
  LocalZone zone;
  TempDir dir;
  auto clock = std::make_shared<FakeClock>(epoch_millis(utc(2024, 3, 5, 7, 8, 0)));
  SessionLogConfig config{dir.path};
  config.max_bytes = 100;
  spit(dir / "session.log", std::string(100, 'x'));  // at the limit, not past it
  SessionLogFile file(config, clock);
  // The 33 other bytes are the date (12), time (10), level (6) and target (3) in their brackets, a
  // space and the line feed.
  const std::string message(47, 'm');  // each line is 80 bytes
  // The size before each write decides. At :01 the file holds 100 and grows to 180. At :02 those
  // 180 bytes are rotated away and a new file starts with 80, which :03 brings to 160. At :04 that
  // file is rotated, and :05 leaves the current one at 160 again.
  for (int i = 0; i < 5; ++i) {
    clock->advance(1s);
    file.write({log::Level::kInfo, "t", message, clock->wall()});
  }
  // 100 + 80 bytes are past the limit: rotated before the second line, then every other line,
  // each rotated file named after the moment it was rotated.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path))
    names.push_back(e.path().filename().string());
  // A directory iterator gives no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"session.log", "session_2024-03-05_08-08-02.log",
                                             "session_2024-03-05_08-08-04.log"}));
  EXPECT_EQ(slurp(dir / "session_2024-03-05_08-08-02.log").size(), 180u);
  EXPECT_EQ(slurp(dir / "session_2024-03-05_08-08-04.log").size(), 160u);
  EXPECT_EQ(slurp(dir / "session.log").size(), 160u);
}

// A page that logs without end fills no disk: past `keep_rotated`, the oldest rotated files go,
// at start and at every rotation, and nothing else in the folder is touched.
TEST(SessionLog, KeepsOnlyTheNewestRotatedFiles) {
  LocalZone zone;
  TempDir dir;
  for (int i = 0; i < 4; ++i)
    spit(dir / ("session_2024-03-0" + std::to_string(i + 1) + "_00-00-00.log"), "old");
  // A .bak counts as a rotated file too: after opening, it is gone along with the log of 1 March,
  // and the three newest remain.
  spit(dir / "session_2024-03-01_00-00-00.log.bak", "older");
  spit(dir / "crash.log", "kept");
  auto clock = std::make_shared<FakeClock>(epoch_millis(utc(2024, 3, 5, 7, 8, 0)));
  SessionLogConfig config{dir.path};
  config.max_bytes = 100;
  config.keep_rotated = 3;
  // Picks by prefix alone, so a leftover .bak would show up in the list, while session.log and
  // crash.log do not.
  auto rotated = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path))
      if (e.path().filename().string().starts_with("session_"))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  SessionLogFile file(config, clock);
  EXPECT_EQ(rotated(), (std::vector<std::string>{"session_2024-03-02_00-00-00.log",
                                                 "session_2024-03-03_00-00-00.log",
                                                 "session_2024-03-04_00-00-00.log"}));
  // Each line is 153 bytes, past the limit by itself, so every write but the first rotates the one
  // before it. The first finds no session.log to rotate; the eighth, at :08, makes the newest
  // rotated file.
  for (int i = 0; i < 8; ++i) {
    clock->advance(1s);
    file.write({log::Level::kInfo, "t", std::string(120, 'm'), clock->wall()});
  }
  const auto names = rotated();
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names.back(), "session_2024-03-05_08-08-08.log");
  EXPECT_EQ(slurp(dir / "crash.log"), "kept");
}

TEST(SessionLog, WritesInfoAndAboveOnlyAndKeepsStartUpLines) {
  TempDir dir;
  // From here until open_session_log there is no file, so lines are kept in memory. The debug line
  // must be filtered out on this path as well.
  begin_session_log();
  log::info("kestrin::test", "before the file");
  log::debug("kestrin::test", "debug before the file");
  open_session_log({dir / "logs"});
  log::trace("kestrin::test", "trace");
  log::debug("kestrin::test", "debug");
  log::info("kestrin::test", "info");
  log::warn("kestrin::test", "warn");
  log::error("kestrin::test", "error");
  log::reset_sink();

  std::string text = slurp(dir / "logs" / "session.log");
  EXPECT_EQ(text.find("DEBUG"), std::string::npos) << text;
  EXPECT_EQ(text.find("TRACE"), std::string::npos) << text;
  // Captures the level and the message. The dot does not match a line feed, so each match is a
  // single line, and the order of the matches is the order in the file.
  std::regex line(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[(\w+)\]\[kestrin::test\] (.*)\n)");
  std::vector<std::string> seen;
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
    seen.push_back((*it)[1].str() + " " + (*it)[2].str());
  EXPECT_EQ(seen, (std::vector<std::string>{"INFO before the file", "INFO info", "WARN warn",
                                            "ERROR error"}));
}

TEST(SessionLog, TheNoteOfDroppedStartUpLinesFollowsTheLineFormat) {
  TempDir dir;
  begin_session_log();
  for (int i = 0; i < 2003; ++i) log::info("kestrin::test", "line {}", i);
  open_session_log({dir.path});
  log::reset_sink();
  std::string text = slurp(dir / "session.log");
  // The note has to come before the kept lines. With no line feed in the text, npos + 1 wraps to 0
  // and the empty result fails the match.
  std::string first = text.substr(0, text.find('\n') + 1);
  EXPECT_TRUE(std::regex_match(
      first, std::regex(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[WARN\]\[kestrin::shell\] )"
                        R"(3 earlier start-up lines were dropped\n)")))
      << first;
  EXPECT_NE(text.find("[kestrin::test] line 3\n"), std::string::npos);
  EXPECT_EQ(text.find("[kestrin::test] line 2\n"), std::string::npos);
}

TEST(SessionLog, FatalLinesFollowTheSameFormat) {
  TempDir dir;
  open_session_log({dir.path});
  const char message[] = "PANIC: panicked at a.cpp:1:2:\nboom";
  // Takes a pointer and a length, so the array's closing NUL is left out. The line feed inside the
  // message must come out as a backslash and an n, as in ordinary lines.
  write_fatal_log_line("app_lib", message, sizeof message - 1);
  log::reset_sink();
  std::string text = slurp(dir / "session.log");
  // No LocalZone is set here, so the expected date comes from the machine's own zone, which shows
  // that the fatal path also stamps local time.
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char date[16];
  std::strftime(date, sizeof date, "[%Y-%m-%d]", &tm);
  EXPECT_TRUE(text.starts_with(date)) << text;
  EXPECT_TRUE(std::regex_match(
      text,
      std::regex(
          R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[ERROR\]\[app_lib\] PANIC: panicked at a.cpp:1:2:\\nboom\n)")))
      << text;
}

}  // namespace
}  // namespace kestrin::shell
