// "Open With Kestrin": the sound files a launch names reach the page, readable and nothing else;
// the desktop entry that lets file managers offer it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fmt/format.h>

#include "platform/core/fs/fault_fs.h"
#include "platform/core/fs/fs.h"
#include "platform/core/testing/build_paths.h"
#include "platform/core/testing/temp_dir.h"
#include "platform/core/testing/test_app.h"
#include "platform/services/single_instance.h"
#include "src/shell/commands.h"
#include "src/shell/desktop_entry.h"
#include "src/shell/opened_files.h"
#include "src/shell/single_instance.h"

namespace kestrin::shell {
namespace {

namespace stdfs = std::filesystem;
using kestrin::testing::slurp;
using kestrin::testing::spit;
using kestrin::testing::TempDir;

TEST(OpenedSoundFiles, TakesPathsAndFileUrlsOfSoundsTheEditorOpens) {
  TempDir d;
  spit(d / "Loops/Break 1.wav", "RIFF");
  spit(d / "Loops/pad.AIFF", "FORM");
  spit(d / "Loops/song.mp3", "");
  spit(d / "Loops/notes.txt", "");
  spit(d / "Loops/track.flac", "");
  stdfs::create_directories(d / "Loops/folder.wav");
  const std::string loops = (d / "Loops").string();
  const std::vector<std::string> args = {
      "/usr/bin/kestrin",
      "file://" + loops + "/Break%201.wav",      // what %U hands over
      "file://localhost" + loops + "/pad.AIFF",  // a host of localhost is this machine
      "Loops/song.mp3",                          // relative to the launch's folder
      loops + "/Break 1.wav",                    // the same file again
      loops + "/notes.txt",                      // not a sound
      loops + "/track.flac",                     // a sound the editor does not open
      loops + "/folder.wav",                     // not a file
      loops + "/missing.wav",                    // not there
      "kestrin://share/abc",                     // a link, not a file
      "file://otherhost" + loops + "/pad.AIFF",  // another machine's
      "file://" + loops + "/bad%zz.wav",         // a broken escape
      "--verbose",                               // an option
  };
  std::vector<std::string> got;
  for (const auto& p : opened_sound_files(args, d.path)) got.push_back(p.string());
  EXPECT_EQ(got, (std::vector<std::string>{loops + "/Break 1.wav", loops + "/pad.AIFF",
                                           loops + "/song.mp3"}));
  // Without a folder to resolve them against, relative paths name nothing.
  EXPECT_TRUE(opened_sound_files({"kestrin", "Loops/song.mp3"}, "").empty());
}

TEST(OpenedSoundFiles, ALinkCountsByWhereItLeadsAndTheListIsBounded) {
  TempDir d;
  spit(d / "id_ed25519", "private");
  spit(d / "real/Kick.WAV", "RIFF");
  stdfs::create_symlink(d / "id_ed25519", d / "cool.wav");
  stdfs::create_symlink(d / "real/Kick.WAV", d / "kick.wav");
  std::vector<std::string> args = {"kestrin", (d / "cool.wav").string(), (d / "kick.wav").string()};
  std::vector<std::string> got;
  for (const auto& p : opened_sound_files(args, d.path)) got.push_back(p.string());
  EXPECT_EQ(got, std::vector<std::string>{(d / "kick.wav").string()});

  std::vector<std::string> many = {"kestrin"};
  for (std::size_t i = 0; i < kMaxOpenedFiles + 5; ++i) {
    spit(d / fmt::format("many/{}.wav", i), "RIFF");
    many.push_back((d / fmt::format("many/{}.wav", i)).string());
  }
  auto kept = opened_sound_files(many, d.path);
  ASSERT_EQ(kept.size(), kMaxOpenedFiles);
  EXPECT_EQ(kept.back(), d / fmt::format("many/{}.wav", kMaxOpenedFiles - 1));
}

struct OpenedApp {
  TempDir home;
  std::unique_ptr<kestrin::testing::TestApp> t;

  explicit OpenedApp(std::vector<std::string> launch) {
    AppFolders folders = kestrin::testing::temp_folders();
    folders.home = home.path;
    folders.data = home / "data";
    Builder b({"Kestrin", "1.9.0", "app.kestrin.desktop"}, folders);
    b.plugin(opened_files_plugin(std::move(launch)));
    b.commands(commands());
    t = std::make_unique<kestrin::testing::TestApp>(std::move(b));
  }
  Response call(const std::string& command, Json args = Json::object()) {
    return t->call(command, std::move(args));
  }
};

TEST(OpenedFiles, ThePageTakesThemOnceAndMayReadThemButNothingBeside) {
  TempDir d;
  spit(d / "a.wav", "RIFF-a");
  spit(d / "b.mp3", "ID3-b");
  spit(d / "secret.wav", "private");
  OpenedApp app({"kestrin", (d / "a.wav").string()});
  EXPECT_EQ(app.call("take_opened_files").value(), Json({(d / "a.wav").string()}));
  EXPECT_EQ(app.call("take_opened_files").value(), Json::array());
  auto read = [&](const stdfs::path& p) { return app.call("read_file_bytes", {{"path", p}}); };
  Response a = read(d / "a.wav");
  ASSERT_TRUE(a.is_bytes()) << a.value();
  EXPECT_EQ(std::string(a.data().begin(), a.data().end()), "RIFF-a");
  EXPECT_TRUE(read(d / "secret.wav").is_error());

  // A later launch hands its files to this one before the page hears of it.
  std::vector<std::string> events;
  auto& bus = app.t->app->context().events();
  int sink = bus.add_sink([&](const std::string&, const std::string& name, const Json&) {
    // By the time the page hears of the launch, its files wait.
    if (name == "newInstance") events.push_back(app.call("take_opened_files").value().dump());
  });
  on_second_instance(app.t->app->context(),
                     services::SingleInstancePayload{{"kestrin", "b.mp3"}, d.path.string()});
  bus.remove_sink(sink);
  EXPECT_EQ(events, std::vector<std::string>{Json({(d / "b.mp3").string()}).dump()});
  EXPECT_TRUE(read(d / "b.mp3").is_bytes());
  EXPECT_TRUE(read(d / "secret.wav").is_error());

  // A link handed over, then pointed elsewhere, reads nothing but what it named at the time.
  spit(d / "takes/c.wav", "RIFF-c");
  stdfs::create_symlink(d / "takes/c.wav", d / "c.wav");
  on_second_instance(app.t->app->context(),
                     services::SingleInstancePayload{{"kestrin", "c.wav"}, d.path.string()});
  EXPECT_TRUE(read(d / "c.wav").is_bytes());
  stdfs::remove(d / "c.wav");
  stdfs::create_symlink(d / "secret.wav", d / "c.wav");
  EXPECT_TRUE(read(d / "c.wav").is_error());
}

// ---- the desktop entry -----------------------------------------------------------------------

struct EntryFixture {
  TempDir d;
  std::string data_dirs;
  AppFolders::Env env() const {
    return [this](std::string_view name) -> std::optional<std::string> {
      if (name == "HOME") return (d / "home").string();
      if (name == "XDG_DATA_DIRS") return data_dirs;
      return std::nullopt;
    };
  }
  stdfs::path user_entry() const {
    return d / "home/.local/share/applications/app.kestrin.desktop.desktop";
  }
  EntryFixture() : data_dirs((d / "system").string()) {}
};

TEST(DesktopEntry, OffersTheProgramForSoundFilesAndItsLinks) {
  EntryFixture f;
  auto& disk = *fs::posix_fs();
  const stdfs::path program = "/home/me/src/kestrin/build/release/platform/gtk/kestrin";
  EXPECT_EQ(install_desktop_entry(disk, f.env(), program), DesktopEntryOutcome::kWritten);
  const std::string text = slurp(f.user_entry());
  EXPECT_NE(text.find("Exec=\"" + program.string() + "\" %U\n"), std::string::npos) << text;
  EXPECT_NE(text.find("MimeType=x-scheme-handler/kestrin;audio/wav;"), std::string::npos);
  EXPECT_EQ(install_desktop_entry(disk, f.env(), program), DesktopEntryOutcome::kAlreadyCurrent);
  // A build elsewhere takes the entry over.
  EXPECT_EQ(install_desktop_entry(disk, f.env(), "/opt/k/kestrin"), DesktopEntryOutcome::kWritten);
  EXPECT_NE(slurp(f.user_entry()).find("Exec=\"/opt/k/kestrin\" %U"), std::string::npos);
  // Once an installed copy has its own entry, ours steps aside rather than shadow it.
  spit(f.d / "system/applications/app.kestrin.desktop.desktop", "[Desktop Entry]\n");
  EXPECT_EQ(install_desktop_entry(disk, f.env(), program), DesktopEntryOutcome::kRemoved);
  EXPECT_FALSE(stdfs::exists(f.user_entry()));
  EXPECT_EQ(install_desktop_entry(disk, f.env(), program), DesktopEntryOutcome::kSystemEntry);
}

TEST(DesktopEntry, LeavesAnEntryTheUserWroteAndQuotesOddPaths) {
  EntryFixture f;
  auto& disk = *fs::posix_fs();
  spit(f.user_entry(), "[Desktop Entry]\nExec=my-own-kestrin %U\n");
  EXPECT_EQ(install_desktop_entry(disk, f.env(), "/x/kestrin"),
            DesktopEntryOutcome::kAlreadyCurrent);
  EXPECT_EQ(slurp(f.user_entry()), "[Desktop Entry]\nExec=my-own-kestrin %U\n");
  // Quotes, dollars, backquotes and backslashes escaped for the quoting, then the string;
  // a percent sign doubled.
  auto text = desktop_entry_text("/a \"b\"/$c`d\\e/100%/kestrin");
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("Exec=\"/a \\\\\"b\\\\\"/\\\\$c\\\\`d\\\\\\\\e/100%%/kestrin\" %U"),
            std::string::npos)
      << *text;
  EXPECT_FALSE(desktop_entry_text("/a\nExec=evil/kestrin"));
}

TEST(DesktopEntry, WritesDurablyOrNotAtAll) {
  for (int step = 0;; ++step) {
    EntryFixture f;
    fs::FaultFs faults(fs::posix_fs());
    faults.fail_at(step, EIO);
    auto r = install_desktop_entry(faults, f.env(), "/k/kestrin");
    if (r) {
      EXPECT_EQ(*r, DesktopEntryOutcome::kWritten);
      break;
    }
    // A failed write leaves no entry half written.
    if (stdfs::exists(f.user_entry())) {
      EXPECT_NE(slurp(f.user_entry()).find("%U"), std::string::npos);
    }
    ASSERT_LT(step, 50);
  }
}

TEST(DesktopEntry, TheInstalledEntryOffersTheSameTypes) {
  const std::string installed =
      slurp(kestrin::testing::beside_program(KESTRIN_INSTALLED_DESKTOP_FILE));
  EXPECT_NE(installed.find("MimeType=" + std::string(kDesktopMimeTypes) + "\n"), std::string::npos)
      << installed;
  EXPECT_NE(installed.find("Exec=kestrin %U\n"), std::string::npos);
}

}  // namespace
}  // namespace kestrin::shell
