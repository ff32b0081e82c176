/*
 * Tests the shell commands at two levels: through `ShellApp`, which sends calls by name to a test
 * application and so covers argument errors and scope checks, and by direct calls to
 * `audio_files_from_paths` with a scope function of the test's own. The files are real ones in
 * temporary folders, with links, missing permissions and swapped folders where a test needs them.
 * Expected paths and error texts are compared in full, so a change of wording fails here.
 */
#include "src/shell/commands.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "platform/core/testing/fake_clock.h"
#include "platform/core/testing/link_swapper.h"
#include "platform/core/testing/temp_dir.h"
#include "platform/core/testing/test_app.h"
#include "platform/services/scopes.h"
#include "src/shell/audio_files.h"
#include "src/shell/crash_log.h"

namespace kestrin::shell {
namespace {

namespace sfs = std::filesystem;
using kestrin::testing::slurp;
using kestrin::testing::spit;
using kestrin::testing::TempDir;

// A scope that allows everything: the path with its links resolved.
std::optional<sfs::path> anywhere(const sfs::path& p) {
  auto real = services::resolve_path(p, services::FinalLink::kFollow);
  return real ? std::optional(*real) : std::nullopt;
}

// An application with the shell commands, whose folders are temporary. `home` is declared before
// `t`, so it is destroyed after the application that uses it.
struct ShellApp {
  TempDir home;
  std::unique_ptr<kestrin::testing::TestApp> t;

  // `readable_folder`: the window's file-system scope, as a folder whose contents it may read.
  explicit ShellApp(ShellCommandOptions options = {}, std::string readable_folder = "") {
    std::string h = home.path.string();
    // Answers `HOME` and nothing else, so the commands' `env` option does not depend on the
    // variables of the machine running the tests. The string is captured by value because the
    // function outlives this constructor.
    options.env = [h](std::string_view name) -> std::optional<std::string> {
      if (name == "HOME") return h;
      return std::nullopt;
    };
    AppFolders folders = kestrin::testing::temp_folders();
    folders.home = home.path;
    folders.data = home / "data";
    Builder b({"Kestrin", "1.9.0", "app.kestrin.desktop"}, folders);
    b.commands(commands(std::move(options)));
    // With no folder given, no permission is granted at all, and only picked paths can be read.
    if (!readable_folder.empty()) {
      PermissionSet permissions;
      for (const char* command : {"read_file", "read_dir"})
        permissions.grant("fs", command, {"main"}, Scope{{Json(readable_folder + "/**")}, {}});
      b.permissions(std::move(permissions));
    }
    t = std::make_unique<kestrin::testing::TestApp>(std::move(b));
  }
  Response call(const std::string& command, Json args = Json::object()) {
    return t->call(command, std::move(args));
  }
  // What the user picked in a dialog during this run.
  services::PickedPaths& picked() { return services::scope_services(t->app->context()).picked; }
};

TEST(ShellCommands, AnswersArgumentAndNameErrorsAsTheBridgeDoes) {
  ShellApp app;
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  // Covers an unknown name, a name in the wrong case, a missing key, a value of the wrong type and
  // a wrong element inside a list. `process_file` is given `path` while its key is `filepath`, so
  // that counts as missing.
  const Case cases[] = {
      {"nope", Json::object(), "Command nope not found"},
      {"Read_File_Bytes", {{"path", "/x"}}, "Command Read_File_Bytes not found"},
      {"read_file_bytes", Json::object(),
       "invalid args `path` for command `read_file_bytes`: command read_file_bytes missing "
       "required key path"},
      {"get_audio_files_from_paths",
       {{"paths", "/a"}},
       "invalid args `paths` for command `get_audio_files_from_paths`: invalid type: string "
       "\"/a\", expected a sequence"},
      {"get_audio_files_from_paths",
       {{"paths", {"/a", 3}}},
       "invalid args `paths` for command `get_audio_files_from_paths`: invalid type: integer `3`, "
       "expected a string"},
      {"tray_update_lang",
       {{"lang", 5}},
       "invalid args `lang` for command `tray_update_lang`: invalid type: integer `5`, expected a "
       "string"},
      {"picked_file_display_name", Json::object(),
       "invalid args `uri` for command `picked_file_display_name`: command "
       "picked_file_display_name missing required key uri"},
      {"process_file",
       {{"path", "/x"}},
       "invalid args `filepath` for command `process_file`: command process_file missing "
       "required key filepath"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Response r = app.call(c.command, c.args);
    ASSERT_TRUE(r.is_error()) << r.value();
    EXPECT_EQ(r.value(), c.error);
  }
}

TEST(ShellCommands, AnswerTheirDesktopValues) {
  ShellApp app;
  EXPECT_TRUE(app.call("picked_file_display_name", {{"uri", "content://x/1"}}).value().is_null());
  EXPECT_TRUE(app.call("process_file", {{"filepath", "/x"}}).value().is_string());
  EXPECT_TRUE(app.call("tray_update_lang", {{"lang", "de"}}).value().is_null());
  // A fresh application has no recorded crash, so the list is empty rather than null.
  EXPECT_EQ(app.call("read_native_panics").value(), Json::array());
  EXPECT_TRUE(app.call("clear_native_panics").value().is_null());
}

// /a/song.mp3, /a/notes.txt and /b/x.WAV below a temporary root the user picked.
struct AudioFixture {
  TempDir root;
  // Empty files are enough, because the collection goes by the extension and not by the content.
  AudioFixture() {
    spit(root / "a/song.mp3", "");
    spit(root / "a/notes.txt", "");
    spit(root / "b/x.WAV", "");
  }
  std::string p(const std::string& rel) const { return (root.path / rel).string(); }
};

TEST(GetAudioFiles, KeepsDuplicatesAndSortsByBytes) {
  ShellApp app;
  AudioFixture f;
  TempDir elsewhere;
  spit(elsewhere / "never-picked.wav", "");
  app.picked().allow_folder(f.root.path, true);
  // `song.mp3` appears three times in the answer: once for itself and once for each mention of its
  // folder. `notes.txt` has no audio extension, and the missing path, which lies in the picked
  // folder, is left out without an error.
  Response r = app.call(
      "get_audio_files_from_paths",
      {{"paths", {f.p("b/x.WAV"), f.p("a/song.mp3"), f.p("a"), f.p("missing"), f.p("a")}}});
  ASSERT_FALSE(r.is_error()) << r.value();
  // A folder given twice is collected twice.
  EXPECT_EQ(r.value(),
            Json({f.p("a/song.mp3"), f.p("a/song.mp3"), f.p("a/song.mp3"), f.p("b/x.WAV")}));
  // A path the user never chose refuses the whole call, found or not.
  for (const auto& never : {(elsewhere / "never-picked.wav").string(), elsewhere.path.string(),
                            (elsewhere / "absent.wav").string()}) {
    // A permitted file stands beside the refused path, so the test also shows that no partial list
    // comes back.
    Response refused = app.call("get_audio_files_from_paths", {{"paths", {f.p("b/x.WAV"), never}}});
    ASSERT_TRUE(refused.is_error()) << never;
    EXPECT_EQ(
        refused.value(),
        "invalid args `paths` for command `get_audio_files_from_paths`: forbidden path: " + never);
  }
}

TEST(GetAudioFiles, MatchesExtensionsLikeTheInterfaceExpects) {
  struct Case {
    const char* name;
    bool audio;
  };
  // A name that is only a dot and letters, such as ".wav", has no extension, while "..wav" has the
  // stem "." and the extension ".wav". Upper and lower case count alike, and only the last
  // extension matters.
  const Case cases[] = {
      {"take.Opus", true},  {"a.wav", true}, {"a.FLAC", true}, {"a.aif", true},   {"a.aiff", true},
      {"a.m4a", true},      {"a.ogg", true}, {"a.mp3", true},  {".wav", false},   {"wav", false},
      {"a.wav.txt", false}, {"a.", false},   {"a.mp4", false}, {"a.WAVE", false}, {"..wav", true},
  };
  for (const auto& c : cases) EXPECT_EQ(has_audio_extension(c.name), c.audio) << c.name;
}

TEST(GetAudioFiles, WalksFoldersThroughLinksAndEndsLinkLoops) {
  TempDir root;
  spit(root / "top/.wav", "");
  spit(root / "top/take.Opus", "");
  spit(root / "top/sub/Zed.wav", "");
  spit(root / "top/sub/apple.wav", "");
  spit(root / "top/sub/\xC3\x89mile.wav", "");
  spit(root / "top/sub/bad\xFFname.wav", "");  // not UTF-8: skipped
  spit(root / "elsewhere/linked.aif", "");
  sfs::create_directory_symlink(root / "top", root / "top/sub/loop");  // back to an ancestor
  sfs::create_directory_symlink(root / "elsewhere", root / "top/out");
  sfs::create_symlink(root / "nothing.wav", root / "top/dangling.wav");

  auto files = audio_files_from_paths({(root / "top").string()}, anywhere);
  ASSERT_TRUE(files) << files.error();
  const std::string t = (root / "top").string();
  // The order is by bytes: "Z" (0x5A) comes before "a" (0x61), and the accented letter, which
  // starts with 0xC3, comes last. Files behind a link are listed by the route through the link,
  // not by their real path. The loop, the dangling link and the name without an extension add
  // nothing.
  EXPECT_EQ(*files, (std::vector<std::string>{t + "/out/linked.aif", t + "/sub/Zed.wav",
                                              t + "/sub/apple.wav", t + "/sub/\xC3\x89mile.wav",
                                              t + "/take.Opus"}));
}

TEST(GetAudioFiles, SkipsPathsTheUserNeverChose) {
  AudioFixture f;
  // Refuses everything outside `b`. At this level a refused path is skipped; the refusal of a
  // whole call belongs to the command's argument check, which does not run here.
  auto only_b = [&](const sfs::path& p) {
    return p.string().starts_with(f.p("b")) ? anywhere(p) : std::nullopt;
  };
  auto files = audio_files_from_paths({f.p("a"), f.p("a/song.mp3"), f.p("b")}, only_b);
  ASSERT_TRUE(files);
  EXPECT_EQ(*files, std::vector<std::string>{f.p("b/x.WAV")});
}

TEST(GetAudioFilesDeathTest, AnUnreadableFolderBelowAGivenOneFailsTheWholeCall) {
  // The "fast" style forks at the `EXPECT_EXIT` statement, so the child sees the folders and the
  // text prepared above it. The "threadsafe" style would run the test from its start again, with
  // another temporary folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  TempDir root;
  spit(root / "top/a.wav", "");
  spit(root / "top/locked/b.wav", "");
  // The child may run as another user, who needs read and search rights on every folder down to
  // the locked one; otherwise the walk would fail earlier, with another path in its error.
  sfs::permissions(root.path,
                   sfs::perms::owner_all | sfs::perms::others_read | sfs::perms::others_exec);
  sfs::permissions(root / "top",
                   sfs::perms::owner_all | sfs::perms::others_read | sfs::perms::others_exec);
  sfs::permissions(root / "top/locked", sfs::perms::none);
  const std::string top = (root / "top").string();
  const std::string expected =
      "Failed to read directory '" + top + "/locked': Permission denied (os error 13)";
  // Run as an unprivileged user: the super-user reads every folder.
  EXPECT_EXIT(
      {
        if (getuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
          _exit(2);
        auto r = audio_files_from_paths({top}, anywhere);
        _exit(!r && r.error() == expected ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // Gives the rights back so that the temporary folder can be deleted.
  sfs::permissions(root / "top/locked", sfs::perms::owner_all);
}

TEST(ReadFileBytes, ReadsOnlyPickedPathsAndTheWindowsFolders) {
  TempDir d;
  ShellCommandOptions options;
  // `big.wav` holds 9 bytes, one more than this limit.
  options.max_read_bytes = 8;
  ShellApp app(options, (d / "scoped").string());
  spit(d / "picked/take.wav", "RIFF");
  spit(d / "picked/empty.wav", "");
  spit(d / "picked/big.wav", "123456789");
  spit(d / "kit/a/b.wav", "kit");
  spit(d / "scoped/c.wav", "scope");
  spit(d / "private/secret.txt", "secret");
  sfs::create_directories(d / "picked/folder");
  // The link lies in the readable folder but its target does not, so reading it must be refused:
  // the target decides, not the place of the link.
  sfs::create_symlink(d / "private/secret.txt", d / "scoped/leak.txt");
  app.picked().allow_file(d / "picked/take.wav");
  app.picked().allow_file(d / "picked/empty.wav");
  app.picked().allow_file(d / "picked/big.wav");
  // Picking the folder lets its path through the scope check, so the error in the table below
  // comes from reading a directory.
  app.picked().allow_folder(d / "picked/folder", false);
  app.picked().allow_folder(d / "kit", true);

  // A leading "!" in `error` marks a refusal by the scope, which is reported as an invalid
  // argument; other errors come from the read itself and carry a different prefix.
  struct Case {
    std::string path;
    std::optional<std::string> bytes;  // nullopt: the error below
    std::string error;
  };
  auto p = [&](const std::string& rel) { return (d / rel).string(); };
  // `kit/missing.wav` is in a picked folder, so it passes the scope and fails only when opened.
  // The path with ".." is refused for that component, although it starts in a picked folder, and
  // the relative path is refused as well.
  const Case cases[] = {
      {p("picked/take.wav"), "RIFF", ""},
      {p("picked/empty.wav"), "", ""},
      {p("kit/a/b.wav"), "kit", ""},
      {p("scoped/c.wav"), "scope", ""},
      {p("private/secret.txt"), std::nullopt, "!forbidden path: " + p("private/secret.txt")},
      {p("scoped/leak.txt"), std::nullopt, "!forbidden path: " + p("scoped/leak.txt")},
      {p("kit/../private/secret.txt"), std::nullopt,
       "!forbidden path: " + p("kit/../private/secret.txt") +
           " (parent folder components are not allowed)"},
      {"private/secret.txt", std::nullopt, "!forbidden path: private/secret.txt"},
      {"/etc/passwd", std::nullopt, "!forbidden path: /etc/passwd"},
      {p("picked/big.wav"), std::nullopt, "the file is larger than 8 bytes"},
      {p("picked/folder"), std::nullopt, "Is a directory (os error 21)"},
      {p("kit/missing.wav"), std::nullopt, "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Response r = app.call("read_file_bytes", {{"path", c.path}});
    if (c.bytes) {
      // An empty file must also answer as bytes, not as an error or null.
      ASSERT_TRUE(r.is_bytes()) << r.value();
      EXPECT_EQ(std::string(r.data().begin(), r.data().end()), *c.bytes);
    } else if (c.error.starts_with('!')) {  // refused by the scope, before the command runs
      ASSERT_TRUE(r.is_error());
      EXPECT_EQ(r.value(),
                "invalid args `path` for command `read_file_bytes`: " + c.error.substr(1));
    } else {
      ASSERT_TRUE(r.is_error());
      EXPECT_EQ(r.value(), "Failed to read file '" + c.path + "': " + c.error);
    }
  }
}

// A link to another folder swapped in while a read runs never lets it read there.
TEST(ReadFileBytes, AFolderSwappedForALinkMidCallLeadsNowhere) {
  constexpr int kTries = 3000;
  TempDir d(kestrin::testing::memory_folder());
  ShellApp app({}, (d / "scoped").string());
  sfs::create_directories(d / "scoped/mid");
  spit(d / "private/secret.txt", "private");
  spit(d / "scoped/mid/secret.txt", "inside");
  kestrin::testing::LinkSwapper swapper(d / "scoped/mid", d / "private");
  // Both folders hold a file of this name, so the same path can be opened whichever way the swap
  // stands, and the content tells which file was read.
  const std::string path = (d / "scoped/mid/secret.txt").string();
  int escapes = 0;
  for (int i = 0; i < kTries && escapes == 0; ++i) {
    Response r = app.call("read_file_bytes", {{"path", path}});
    // An error is acceptable, since a read may meet the link and be refused. Only bytes other than
    // "inside" count as an escape, and the first one ends the loop.
    if (r.is_bytes() && std::string(r.data().begin(), r.data().end()) != "inside") ++escapes;
  }
  EXPECT_EQ(escapes, 0);
  // Without a single swap, the check above would prove nothing.
  EXPECT_GT(swapper.swaps(), 0u);
}

// Every folder and file the walk reaches is checked, not only the paths the page gave: a link
// inside a granted folder leads nowhere outside the scope.
TEST(GetAudioFiles, ALinkOutOfTheScopeIsNotWalked) {
  TempDir d;
  ShellApp app({}, (d / "Downloads").string());
  spit(d / "Downloads/box/kick.wav", "");
  spit(d / "Downloads/other/snare.wav", "");
  spit(d / "elsewhere/private.wav", "");
  spit(d / "elsewhere/deeper/more.wav", "");
  sfs::create_directory_symlink(d / "elsewhere", d / "Downloads/box/out");
  sfs::create_symlink(d / "elsewhere/private.wav", d / "Downloads/box/file-out.wav");
  sfs::create_directory_symlink(d / "Downloads/other", d / "Downloads/box/again");  // inside
  Response r =
      app.call("get_audio_files_from_paths", {{"paths", {(d / "Downloads/box").string()}}});
  ASSERT_FALSE(r.is_error()) << r.value();
  const std::string box = (d / "Downloads/box").string();
  // `again` leaves `box` but stays below the readable folder, so its file is listed. Neither the
  // linked folder nor the linked file from `elsewhere` appears, and neither causes an error.
  EXPECT_EQ(r.value(), Json({box + "/again/snare.wav", box + "/kick.wav"}));
}

// Each real folder is walked once, by the first route in name order: links that reach one
// folder by many routes cannot make the walk grow with the number of routes.
TEST(GetAudioFiles, EachRealFolderIsWalkedOnce) {
  TempDir root;
  spit(root / "top/shared/a.wav", "");
  sfs::create_directory_symlink(root / "top/shared", root / "top/one");
  sfs::create_directory_symlink(root / "top/shared", root / "top/two");
  sfs::create_directory_symlink(root / "top", root / "top/shared/up");  // a loop through a link
  auto files = audio_files_from_paths({(root / "top").string()}, anywhere);
  ASSERT_TRUE(files) << files.error();
  const std::string t = (root / "top").string();
  // `one` comes before `shared` and `two` in name order, so it takes the real folder and the
  // others add nothing. The link `up` leads back to `top`, which is already being walked.
  EXPECT_EQ(*files, (std::vector<std::string>{t + "/one/a.wav"}));

  // Two links per level to the level below: 2^24 routes to the bottom, 25 folders.
  TempDir deep;
  sfs::path level = deep / "l0";
  sfs::create_directories(level);
  for (int i = 1; i <= 24; ++i) {
    const sfs::path next = deep / ("l" + std::to_string(i));
    sfs::create_directories(next);
    // The real folders lie side by side under `deep`; only the links nest them. Both links of a
    // level lead to the same next folder, so following each route would double the work at every
    // level.
    sfs::create_directory_symlink(next, level / "a");
    sfs::create_directory_symlink(next, level / "b");
    level = next;
  }
  spit(level / "bottom.wav", "");
  auto once = audio_files_from_paths({(deep / "l0").string()}, anywhere);
  ASSERT_TRUE(once) << once.error();
  // The single file is listed once, by the first route that reached it.
  EXPECT_EQ(once->size(), 1u);
}

// A walk past its bounds stops with why, as does one the program's end interrupts; the time is
// the clock's, moved by the test.
TEST(GetAudioFiles, StopsAtItsLimitsAndAtTheEnd) {
  TempDir root;
  for (int i = 0; i < 30; ++i) spit(root / ("f" + std::to_string(i) + "/a.wav"), "");
  const std::vector<std::string> paths = {root.path.string()};

  AudioWalkLimits few;
  // The tree has 30 folders with one file in each, so the root's own entries already exceed 20.
  few.max_entries = 20;
  auto counted = audio_files_from_paths(paths, anywhere, few);
  ASSERT_FALSE(counted);
  EXPECT_EQ(counted.error(), "The folders hold more than 20 entries; choose fewer folders");

  auto clock = std::make_shared<kestrin::testing::FakeClock>();
  AudioWalkLimits timed;
  timed.clock = clock;
  timed.max_time = std::chrono::seconds(20);
  int checked = 0;
  auto slow = [&](const sfs::path& p) {
    // The tenth check moves the fake clock 21 seconds forward, past the limit of 20, so the
    // outcome does not depend on the speed of the machine.
    if (++checked == 10) clock->advance(std::chrono::seconds(21));
    return anywhere(p);
  };
  auto late = audio_files_from_paths(paths, slow, timed);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "Looking for audio files took longer than 20 s");

  std::atomic<bool> ending{false};
  AudioWalkLimits stoppable;
  stoppable.stop = &ending;
  int seen = 0;
  auto ends = [&](const sfs::path& p) {
    // Set from inside the walk, at the fifth check, so the test covers a walk that is already
    // under way and not one stopped before it began.
    if (++seen == 5) ending = true;
    return anywhere(p);
  };
  auto stopped = audio_files_from_paths(paths, ends, stoppable);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "the program is ending");
  // The same tree passes with the default limits, which shows that the three failures came from
  // the limits set above.
  EXPECT_TRUE(audio_files_from_paths(paths, anywhere));
}

// The walk runs on the blocking pool: a call made while the main thread is busy still answers.
TEST(GetAudioFiles, AnswersWithoutTheMainThread) {
  TempDir d;
  ShellApp app({}, (d / "Downloads").string());
  spit(d / "Downloads/in/a.wav", "");
  for (const char* command : {"get_audio_files_from_paths", "read_file_bytes"}) {
    Json args = std::string(command) == "read_file_bytes"
                    ? Json{{"path", (d / "Downloads/in/a.wav").string()}}
                    : Json{{"paths", {(d / "Downloads/in").string()}}};
    // Shared with the responder, so that an answer arriving after a timeout has ended the test
    // still finds the promise alive.
    auto answered = std::make_shared<std::promise<Response>>();
    auto future = answered->get_future();
    // Called from another thread while this one, the main thread, runs nothing.
    std::thread([&] {
      app.t->app->invoke({command, args, std::nullopt, "main"},
                         Responder([answered](Response r) { answered->set_value(std::move(r)); }));
    }).join();
    // The main thread only waits here, so a command that needed it would never answer and would
    // run into this bound.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready) << command;
    EXPECT_FALSE(future.get().is_error()) << command;
  }
}

TEST(OpenMicrophoneSettings, StartsTheFirstInstalledProgramByItsPath) {
  TempDir d;
  auto fifo = d / "started";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opened before the script starts, because a shell writing to a FIFO waits until there is a
  // reader. `O_NONBLOCK` lets this open return at once although there is no writer yet.
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  auto script = d / "sound-settings";
  spit(script, "#!/bin/sh\necho \"$@\" > '" + fifo.string() + "'\n");
  sfs::permissions(script, sfs::perms::owner_all);
  // The first entry has no absolute path and the second does not exist, so the third must be
  // started. Each entry has its own argument, so the text in the pipe shows which one ran.
  std::vector<SettingsProgram> programs = {
      {"sound-settings", {"relative"}},  // never looked up on the search path
      {d / "not-installed", {"missing"}},
      {script, {"--tab=4"}},
  };
  Response r = open_sound_settings(programs);
  ASSERT_FALSE(r.is_error()) << r.value();
  EXPECT_TRUE(r.value().is_null());
  // The program reports its arguments through the pipe; the bound only guards a broken test.
  pollfd pfd{reader, POLLIN, 0};
  // Waits until the script, a process of its own, has written its line; reading at once could find
  // the pipe empty.
  ASSERT_EQ(::poll(&pfd, 1, 60'000), 1);
  char buf[64] = {0};
  ssize_t n = ::read(reader, buf, sizeof buf - 1);
  ::close(reader);
  // A failed read gives -1, which must not be used as a length.
  EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "--tab=4\n");

  // A bare program name does not count as installed, even where the search path holds such a
  // program, so this answer is the same on every machine.
  Response none = open_sound_settings({{d / "not-installed", {}}, {"pavucontrol", {}}});
  ASSERT_TRUE(none.is_error());
  EXPECT_EQ(none.value(),
            "Failed to open microphone settings: no sound settings program is installed");
}

}  // namespace
}  // namespace kestrin::shell
