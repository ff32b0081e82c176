/*
 * Checks the fs plugin on real folders: what it reads and writes, what it refuses, how open files
 * behave, and that a folder swapped for a link during a call leads nowhere. The fixture builds a
 * temporary home, a folder outside it and links from one to the other. Tests send page commands
 * and then look at the disk directly, so a wrong effect shows even when the answer looks right.
 * The resources plugin is loaded too, because files opened by a page are closed through it by
 * their id.
 */
#include "platform/services/fs_plugin.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "platform/core/testing/link_swapper.h"
#include "platform/services/resources.h"
#include "platform/services/scopes.h"
#include "platform/services/testing/service_app.h"

namespace kestrin::services {
namespace {

using kestrin::testing::ServiceApp;
using kestrin::testing::slurp;
using kestrin::testing::TempDir;

// Numbers a page sends as `baseDir` to say which folder a relative path starts from. With 6,
// `notes.txt` becomes Documents/notes.txt; 7 starts from Downloads and 14 from the app's data
// folder.
constexpr int kDocument = 6, kDownload = 7, kAppData = 14;

// Gives each test a fresh home and outside folder. The members depend on their order: `docs` and
// `downloads` are computed from `app.home`, so `app` has to be declared before them.
class FsTest : public ::testing::Test {
 protected:
  ServiceApp app{{fs_plugin(), resources_plugin()}, [](PermissionSet& p) {
                   p.set_global_scope("fs", kestrin::testing::main_window_fs_scope());
                 }};
  TempDir outside;
  std::filesystem::path docs = app.home / "Documents";
  std::filesystem::path downloads = app.home / "Downloads";

  void SetUp() override {
    app.home.write("Documents/a.txt", "top level");
    app.home.write("Documents/sub/a.txt", "nested");
    app.home.write("Downloads/kit/kick.wav", "RIFF");
    outside.write("secret.txt", "secret");
    // Tests create files directly in this folder, so it has to be there first.
    std::filesystem::create_directories(app.folders.data);
    // The three links sit at granted places but point outside: at a folder, at an existing file
    // and at a file that does not exist.
    std::filesystem::create_symlink(outside.path, downloads / "escape");
    std::filesystem::create_symlink(outside / "secret.txt", docs / "secret-link.txt");
    // Writing through this link would create new.txt outside, which
    // RefusesEverythingOutsideTheScopes looks for afterwards.
    std::filesystem::create_symlink(outside / "new.txt", downloads / "dangling.txt");
  }

  // A read_text_file answer: raw UTF-8 bytes.
  std::string text(const Json& args) {
    // Uses the plain call instead of `ok`, because the content is in the answer's bytes and not in
    // its JSON value.
    Response r = app.t->call("plugin:fs|read_text_file", args);
    EXPECT_TRUE(r.is_bytes()) << r.value().dump();
    return std::string(r.data().begin(), r.data().end());
  }

  // Builds the expected refusal. Without `why` the text ends after the path; with it the reason
  // follows in parentheses, as in `forbidden path: /a/../x (parent folder components are not
  // allowed)`.
  std::string forbidden(const std::filesystem::path& p, const char* why = nullptr) {
    return "forbidden path: " + p.string() + (why ? std::string(" (") + why + ")" : "");
  }
};

TEST_F(FsTest, ReadsAndWritesInsideTheScopes) {
  EXPECT_EQ(text({{"path", (docs / "a.txt").string()}}), "top level");
  app.ok("plugin:fs|write_text_file",
         {{"path", "notes.txt"}, {"data", "héllo"}, {"options", {{"baseDir", kDocument}}}});
  EXPECT_EQ(slurp(docs / "notes.txt"), "héllo");
  // Data given as an array holds one number per byte; data given as a string is base64 text, as in
  // the append that follows.
  app.ok("plugin:fs|write_file", {{"path", "kit/snare.wav"},
                                  {"data", Json::array({82, 73, 70, 70})},
                                  {"options", {{"baseDir", kDownload}}}});
  EXPECT_EQ(slurp(downloads / "kit/snare.wav"), "RIFF");
  app.ok("plugin:fs|write_file", {{"path", "kit/snare.wav"},
                                  {"data", "AAE="},
                                  {"options", {{"baseDir", kDownload}, {"append", true}}}});
  // The length is spelled out because the content holds a zero byte, at which a plain literal
  // would end. Four old bytes and two appended ones make six.
  EXPECT_EQ(slurp(downloads / "kit/snare.wav"), std::string("RIFF\0\1", 6));
  // Neither folder exists yet, so `recursive` is needed to make the parent as well.
  app.ok("plugin:fs|mkdir", {{"path", "project-library/sets"},
                             {"options", {{"baseDir", kAppData}, {"recursive", true}}}});
  EXPECT_TRUE(std::filesystem::is_directory(app.folders.data / "project-library/sets"));
  EXPECT_EQ(
      app.ok("plugin:fs|exists", {{"path", "kit/kick.wav"}, {"options", {{"baseDir", kDownload}}}}),
      true);
  // Inside the scope a missing file is a plain false. Outside it the same question is an error, so
  // the answer does not tell whether the file exists.
  EXPECT_EQ(app.ok("plugin:fs|exists", {{"path", (docs / "nope.txt").string()}}), false);
  auto listing = app.ok("plugin:fs|read_dir", {{"path", (downloads / "kit").string()}});
  // The order of a folder listing is not fixed, so it is sorted before the comparison.
  std::sort(listing.begin(), listing.end(),
            [](const Json& a, const Json& b) { return a["name"] < b["name"]; });
  EXPECT_EQ(listing, Json::parse(R"([
    {"name": "kick.wav", "isDirectory": false, "isFile": true, "isSymlink": false},
    {"name": "snare.wav", "isDirectory": false, "isFile": true, "isSymlink": false}])"));
  auto top = app.ok("plugin:fs|read_dir", {{"path", downloads.string()}});
  bool saw_link = false;
  // The entry has to be described as a link, not as the folder it points to.
  for (const auto& e : top)
    saw_link = saw_link || (e["name"] == "escape" && e["isSymlink"] == true);
  EXPECT_TRUE(saw_link);
  auto info = app.ok("plugin:fs|stat", {{"path", (downloads / "kit/kick.wav").string()}});
  EXPECT_EQ(info["size"], 4);
  EXPECT_EQ(info["isFile"], true);
}

// Follows one file through its ids: written in two pieces, closed, opened again and read in
// pieces. It then reads a text file line by line.
TEST_F(FsTest, OpenedFilesReadAndWriteInPieces) {
  auto path = (app.folders.data / "big.bin").string();
  auto rid =
      app.ok("plugin:fs|open", {{"path", path}, {"options", {{"write", true}, {"create", true}}}});
  // The answer is the number of bytes written. The second write continues where this one stopped.
  EXPECT_EQ(app.ok("plugin:fs|write", {{"rid", rid}, {"data", Json::array({1, 2, 3})}}), 3);
  EXPECT_EQ(app.ok("plugin:fs|write", {{"rid", rid}, {"data", "BAUG"}}), 3);
  app.ok("plugin:resources|close", {{"rid", rid}});
  // An id is dead once closed; using it gives the resource table's own error text.
  EXPECT_EQ(app.error("plugin:fs|write", {{"rid", rid}, {"data", Json::array({1})}}),
            ResourceTable::invalid(rid.get<ResourceId>()));

  auto r = app.ok("plugin:fs|open", {{"path", path}});
  // The file has six bytes. Asking for 4 gives the first four, asking for 100 gives the remaining
  // two, and the next read is empty, which marks the end.
  Response first = app.t->call("plugin:fs|read", {{"rid", r}, {"len", 4}});
  ASSERT_TRUE(first.is_bytes());
  EXPECT_EQ(first.data(), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(app.t->call("plugin:fs|read", {{"rid", r}, {"len", 100}}).data(), (Bytes{5, 6}));
  EXPECT_TRUE(app.t->call("plugin:fs|read", {{"rid", r}, {"len", 100}}).data().empty());
  EXPECT_EQ(app.t->call("plugin:fs|read_file", {{"path", path}}).data(), (Bytes{1, 2, 3, 4, 5, 6}));

  // Covers both line endings, an empty line and a last line without an ending. The endings are not
  // part of the lines returned.
  app.home.write("Documents/lines.txt", "one\r\ntwo\n\nthree");
  auto lines = app.ok("plugin:fs|read_text_file_lines", {{"path", (docs / "lines.txt").string()}});
  std::vector<Json> got;
  // Four lines and the end marker make five answers. The limit of six keeps a reader that never
  // reports its end from looping forever.
  for (int i = 0; i < 6; ++i) {
    auto next = app.ok("plugin:fs|read_text_file_lines_next", {{"rid", lines}});
    got.push_back(next);
    // An answer is a pair: the line, and whether the end was reached. The end comes on its own
    // with a null line, after the last real one.
    if (next[1] == true) break;
  }
  EXPECT_EQ(Json(got),
            Json::parse(R"([["one",false],["two",false],["",false],["three",false],[null,true]])"));
}

// A page holds a bounded number of open files; a reloaded page's files are closed with it.
TEST_F(FsTest, APageHoldsAtMost256OpenFiles) {
  const auto path = (app.folders.data / "f.txt").string();
  app.home.write("Documents/lines.txt", "a\nb\n");
  std::vector<Json> held;
  // Alternates 128 files with 128 line readers, so the limit is reached only if both kinds count
  // against it.
  for (int i = 0; i < 256; ++i) {
    const bool lines = i % 2 == 1;  // line readers count too
    held.push_back(
        lines ? app.ok("plugin:fs|read_text_file_lines", {{"path", (docs / "lines.txt").string()}})
              : app.ok("plugin:fs|open",
                       {{"path", path}, {"options", {{"write", true}, {"create", true}}}}));
  }
  const std::string refusal =
      "too many open files: a page holds at most 256 at once; close one first";
  EXPECT_EQ(app.error("plugin:fs|open", {{"path", path}}), refusal);
  EXPECT_EQ(app.error("plugin:fs|create", {{"path", path}}), refusal);
  // Closing one brings the count to 255, the next open fills it to 256, and the one after that is
  // refused again.
  app.ok("plugin:resources|close", {{"rid", held.back()}});
  held.back() = app.ok("plugin:fs|open", {{"path", path}});
  EXPECT_EQ(app.error("plugin:fs|open", {{"path", path}}), refusal);

  // A page that loads again starts with none.
  EXPECT_EQ(resources(app.ctx()).size(), 256u);
  app.t->app->page_load({PageLoad::Phase::kStarted, "main", "kestrin://localhost/"});
  EXPECT_EQ(resources(app.ctx()).size(), 0u);
  // Ids from before the reload must not work on the new page.
  EXPECT_EQ(app.error("plugin:fs|read", {{"rid", held.front()}, {"len", 1}}),
            ResourceTable::invalid(held.front().get<ResourceId>()));
  app.ok("plugin:fs|open", {{"path", path}});
}

// A whole-file read answers at most 64 MiB; a larger file is read in pieces.
TEST_F(FsTest, AWholeFileReadRefusesALargeFile) {
  const auto big = app.folders.data / "big.bin";
  {
    // The inner block closes the stream, so the whole file is on disk before the plugin reads it.
    std::ofstream out(big, std::ios::binary);
    // The byte goes to offset 67108864, which makes the file 67108865 bytes long, one more than a
    // whole-file read accepts.
    out.seekp((std::streamoff{64} << 20), std::ios::beg);  // 64 MiB and one byte, mostly a hole
    out.put('x');
  }
  const std::string refusal = "failed to read file at path: " + big.string() +
                              " with error: the file is larger than 67108864 bytes; read it in "
                              "pieces";
  EXPECT_EQ(app.error("plugin:fs|read_file", {{"path", big.string()}}), refusal);
  EXPECT_EQ(app.error("plugin:fs|read_text_file", {{"path", big.string()}}), refusal);
  // The limit concerns whole-file reads only; the same file can be opened and read 1048576 bytes
  // at a time.
  auto rid = app.ok("plugin:fs|open", {{"path", big.string()}});
  Response piece = app.t->call("plugin:fs|read", {{"rid", rid}, {"len", 1 << 20}});
  ASSERT_TRUE(piece.is_bytes());
  EXPECT_EQ(piece.data().size(), 1u << 20);
  std::filesystem::resize_file(big, std::size_t{64} << 20);  // exactly the limit: read whole
  Response whole = app.t->call("plugin:fs|read_file", {{"path", big.string()}});
  ASSERT_TRUE(whole.is_bytes());
  EXPECT_EQ(whole.data().size(), std::size_t{64} << 20);
}

// Runs through the ways a path can leave the scopes: too deep a level, parent components, links,
// either end of a copy or rename, and folders whose contents are not granted. An error names the
// path after joining the base folder but before following links, so it does not reveal where a
// link leads.
TEST_F(FsTest, RefusesEverythingOutsideTheScopes) {
  struct Case {
    const char* command;
    Json args;
    // Compared in full, so each case also fixes which path is named and which reason is given.
    std::string error;
  } cases[] = {
      {"read_text_file", {{"path", (docs / "sub/a.txt").string()}}, forbidden(docs / "sub/a.txt")},
      {"read_text_file",
       {{"path", "sub/a.txt"}, {"options", {{"baseDir", kDocument}}}},
       forbidden(docs / "sub/a.txt")},
      {"read_file",
       {{"path", (app.folders.data / "../x").string()}},
       forbidden(app.folders.data / "../x", "parent folder components are not allowed")},
      {"read_file",
       {{"path", "../../.ssh/id_rsa"}, {"options", {{"baseDir", kAppData}}}},
       forbidden(app.folders.data / "../../.ssh/id_rsa",
                 "parent folder components are not allowed")},
      {"read_text_file",
       {{"path", (downloads / "escape/secret.txt").string()}},
       forbidden(downloads / "escape/secret.txt")},
      {"read_text_file",
       {{"path", (docs / "secret-link.txt").string()}},
       forbidden(docs / "secret-link.txt")},
      {"write_text_file",
       {{"path", (downloads / "escape/planted.txt").string()}, {"data", "x"}},
       forbidden(downloads / "escape/planted.txt")},
      {"write_text_file",
       {{"path", (downloads / "dangling.txt").string()}, {"data", "x"}},
       forbidden(downloads / "dangling.txt", "a link in it leads nowhere")},
      {"copy_file",
       {{"fromPath", (outside / "secret.txt").string()},
        {"toPath", (downloads / "s.txt").string()}},
       forbidden(outside / "secret.txt")},
      {"rename",
       {{"oldPath", (docs / "a.txt").string()}, {"newPath", (outside / "a.txt").string()}},
       forbidden(outside / "a.txt")},
      {"mkdir", {{"path", (app.home / "newdir").string()}}, forbidden(app.home / "newdir")},
      {"exists", {{"path", "/etc/passwd"}}, forbidden("/etc/passwd")},
      {"read_dir", {{"path", app.home.path.string()}}, forbidden(app.home.path)},
      // The folder is a top-level entry of Documents, but what is in it is not granted.
      {"remove",
       {{"path", (docs / "sub").string()}, {"options", {{"recursive", true}}}},
       forbidden(docs / "sub/a.txt")},
      {"rename",
       {{"oldPath", (docs / "sub").string()}, {"newPath", (downloads / "sub").string()}},
       forbidden(docs / "sub/a.txt")},
      {"read_file",
       {{"path", "relative.txt"}},
       "forbidden path: relative.txt (not an absolute path)"},
      {"read_file",
       {{"path", "a.txt"}, {"options", {{"baseDir", 99}}}},
       "unknown base directory 99"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app.error(std::string("plugin:fs|") + c.command, c.args), c.error) << c.command;
  }
  // Nothing was written or moved outside.
  EXPECT_FALSE(std::filesystem::exists(outside / "planted.txt"));
  // The dangling link points at this file, so it would exist if the write had followed the link.
  EXPECT_FALSE(std::filesystem::exists(outside / "new.txt"));
  EXPECT_FALSE(std::filesystem::exists(outside / "a.txt"));
  // The recursive remove and the rename of `sub` were refused because of this entry, and neither
  // may have done part of its work.
  EXPECT_TRUE(std::filesystem::exists(docs / "sub/a.txt"));
  // A folder whose entries are all granted goes.
  app.home.write("Downloads/old/x/y.txt", "y");
  app.ok("plugin:fs|remove",
         {{"path", (downloads / "old").string()}, {"options", {{"recursive", true}}}});
  EXPECT_FALSE(std::filesystem::exists(downloads / "old"));
}

TEST_F(FsTest, RemovingALinkRemovesOnlyTheLink) {
  app.ok("plugin:fs|remove", {{"path", (downloads / "escape").string()}});
  // symlink_status looks at the link itself, where a plain exists would follow it to its target.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(downloads / "escape")));
  EXPECT_EQ(slurp(outside / "secret.txt"), "secret");
}

TEST_F(FsTest, CopyingAFileOntoItselfKeepsItsContents) {
  auto a = docs / "a.txt";
  // A hard link is a second name for the same file, so comparing the two paths would not notice
  // that source and target are one.
  std::filesystem::create_hard_link(a, docs / "a-link.txt");
  for (const auto& target : {a, docs / "a-link.txt"}) {
    EXPECT_EQ(
        app.error("plugin:fs|copy_file", {{"fromPath", a.string()}, {"toPath", target.string()}}),
        "failed to copy file at path: " + a.string() +
            " with error: the source and the target are the same file");
    // Emptying the target before finding that it is the source would lose the text, so the content
    // is checked after each refusal.
    EXPECT_EQ(slurp(a), "top level");
  }
  // An ordinary copy over a longer file leaves none of the old bytes behind.
  app.home.write("Downloads/long.txt", "a much longer text than the source");
  // Nine bytes replace 34; without cutting the target, the end of the longer text would remain.
  app.ok("plugin:fs|copy_file",
         {{"fromPath", a.string()}, {"toPath", (downloads / "long.txt").string()}});
  EXPECT_EQ(slurp(downloads / "long.txt"), "top level");
}

TEST_F(FsTest, PickedFilesBecomeReachable) {
  auto picked = outside / "secret.txt";
  EXPECT_EQ(app.error("plugin:fs|read_text_file", {{"path", picked.string()}}), forbidden(picked));
  // Adds the file to the picked scope in the app's context. No plugin is rebuilt, so the next read
  // must already see it.
  scope_services(app.ctx()).picked.allow_file(picked);
  EXPECT_EQ(text({{"path", picked.string()}}), "secret");
}

TEST_F(FsTest, ArgumentsAreTyped) {
  // 256 is the first value that does not fit in a byte; it is refused rather than wrapped to 0.
  EXPECT_EQ(
      app.error("plugin:fs|write_file",
                {{"path", (docs / "x").string()}, {"data", Json::array({256})}}),
      "invalid args `data` for command `write_file`: invalid value: integer `256`, expected u8");
  EXPECT_EQ(app.error("plugin:fs|write_file", {{"path", (docs / "x").string()}, {"data", "***"}}),
            "invalid args `data` for command `write_file`: invalid base64 text");
  EXPECT_EQ(app.error("plugin:fs|read_file", {{"path", (docs / "a.txt").string()}, {"options", 5}}),
            "invalid args `options` for command `read_file`: invalid type: integer `5`, expected "
            "struct options");
  // The path is granted, so the call gets as far as the system, whose error comes back in place of
  // a scope refusal.
  EXPECT_EQ(app.error("plugin:fs|read_file", {{"path", (docs / "missing.txt").string()}}),
            "failed to open file at path: " + (docs / "missing.txt").string() +
                " with error: No such file or directory (os error 2)");
}

// A page that swaps a link to another folder into a folder on a path while a call on that path
// runs: whichever way the race falls, no call reaches the other folder.
TEST(FsRace, AFolderSwappedForALinkMidCallLeadsNowhere) {
  namespace stdfs = std::filesystem;
  // Upper limit per race; a race ends at its first escape.
  constexpr int kTries = 2000;
  const auto memory = kestrin::testing::memory_folder();
  // The home and the outside folder share one base, so that a rename between them is not refused
  // merely for crossing file systems.
  ServiceApp app{
      {fs_plugin(), resources_plugin()},
      [](PermissionSet& p) { p.set_global_scope("fs", kestrin::testing::main_window_fs_scope()); },
      memory};
  TempDir outside(memory);
  auto downloads = app.home / "Downloads";
  auto mid = downloads / "mid";
  stdfs::create_directories(mid);
  outside.write("bait.txt", "outside");
  // Inside and outside files share names but not contents, so an answer shows which folder it came
  // from. This text has 42 bytes against the 6 of `inside`, which is what the stat race relies on.
  outside.write("secret.txt", "outside secret, longer than the inside one");
  outside.write("only-outside.txt", "");
  // From here on the path `mid` may name the real folder or a link to `outside` at any moment.
  kestrin::testing::LinkSwapper swapper(mid, outside.path);
  // Descriptor of the real folder. The preparations go through it because the path `mid` could
  // lead them outside.
  const int real = swapper.real();
  auto put = [real](const char* name, std::string_view text) {
    int fd = ::openat(real, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
  };
  // The result is ignored, since the entry is often not there. Folders need AT_REMOVEDIR.
  auto gone = [real](const char* name, int flags = 0) { ::unlinkat(real, name, flags); };
  auto in_mid = [&](const char* name) { return (mid / name).string(); };
  const std::string outside_secret = slurp(outside / "secret.txt");

  // One race: `prepare` resets the real folder, `call` sends the command while the swapping goes
  // on, and `escaped` judges from the disk or the answer whether the outside folder was reached.
  struct Race {
    const char* what;
    std::function<void()> prepare;
    std::function<Response()> call;
    std::function<bool(const Response&)> escaped;
  };
  const Race races[] = {
      {"rename an outside file in", [&] { gone("bait.txt"); },
       [&] {
         // The real folder has no bait.txt at this point, so anything that arrives as caught.txt
         // came from outside.
         return app.call("plugin:fs|rename", {{"oldPath", in_mid("bait.txt")},
                                              {"newPath", (downloads / "caught.txt").string()}});
       },
       [&](const Response&) {
         return stdfs::exists(downloads / "caught.txt") || !stdfs::exists(outside / "bait.txt");
       }},
      {"rename a file out", [&] { app.home.write("Downloads/own.txt", "own"); },
       [&] {
         return app.call("plugin:fs|rename", {{"oldPath", (downloads / "own.txt").string()},
                                              {"newPath", in_mid("own.txt")}});
       },
       [&](const Response&) { return stdfs::exists(outside / "own.txt"); }},
      {"remove an outside file", [&] { put("bait.txt", "inside"); },
       [&] {
         // Removing the inside copy is a correct result; only the loss of the outside one counts
         // as an escape.
         return app.call("plugin:fs|remove", {{"path", in_mid("bait.txt")}});
       },
       [&](const Response&) { return !stdfs::exists(outside / "bait.txt"); }},
      {"create a folder outside", [&] { gone("made", AT_REMOVEDIR); },
       [&] {
         return app.call("plugin:fs|mkdir", {{"path", in_mid("made")}});
       },
       [&](const Response&) { return stdfs::exists(outside / "made"); }},
      {"create folders outside", [&] { gone("deep/er", AT_REMOVEDIR), gone("deep", AT_REMOVEDIR); },
       [&] {
         // The preparation removes `deep/er` before `deep`, since only an empty folder can be
         // removed.
         return app.call("plugin:fs|mkdir",
                         {{"path", in_mid("deep/er")}, {"options", {{"recursive", true}}}});
       },
       [&](const Response&) { return stdfs::exists(outside / "deep"); }},
      {"read outside content", [&] { put("secret.txt", "inside"); },
       [&] {
         return app.call("plugin:fs|read_file", {{"path", in_mid("secret.txt")}});
       },
       [&](const Response& r) {
         // An error is an acceptable outcome, as the link may be in place when the path is
         // checked. Only bytes other than the inside text count.
         return r.is_bytes() && std::string(r.data().begin(), r.data().end()) != "inside";
       }},
      {"write outside content", [&] { put("secret.txt", "inside"); },
       [&] {
         return app.call("plugin:fs|write_text_file",
                         {{"path", in_mid("secret.txt")}, {"data", "planted"}});
       },
       [&](const Response&) { return slurp(outside / "secret.txt") != outside_secret; }},
      {"stat an outside file", [&] { put("secret.txt", "inside"); },
       [&] {
         return app.call("plugin:fs|stat", {{"path", in_mid("secret.txt")}});
       },
       [&](const Response& r) { return !r.is_error() && r.value()["size"] != 6; }},
      {"list an outside folder", [] {},
       [&] {
         return app.call("plugin:fs|read_dir", {{"path", mid.string()}});
       },
       [&](const Response& r) {
         // This name exists only outside, so finding it in the listing shows that the link was
         // followed.
         return !r.is_error() && r.value().dump().find("only-outside") != std::string::npos;
       }},
  };
  for (const auto& race : races) {
    int escapes = 0;
    for (int i = 0; i < kTries && escapes == 0; ++i) {
      race.prepare();
      Response r = race.call();
      if (race.escaped(r)) ++escapes;
      // Clears the rename target and puts the bait back, so each round and the next race start
      // from the same state. Removing a missing caught.txt is no error.
      stdfs::remove(downloads / "caught.txt");
      outside.write("bait.txt", "outside");
    }
    EXPECT_EQ(escapes, 0) << race.what;
  }
  // Without a single swap the zero counts above would prove nothing.
  EXPECT_GT(swapper.swaps(), 0u);
}

}  // namespace
}  // namespace kestrin::services
