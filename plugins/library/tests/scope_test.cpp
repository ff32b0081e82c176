/*
 * These tests push paths through a `LibraryScope` and check which ones it lets pass and how it
 * words a refusal. The fixture builds a temporary tree with one folder listed for moves; the tests
 * then add copy or export folders as they need them. Each list stands alone: a folder listed for
 * moves opens nothing for copies or exports. Folders are judged by where they really lead once
 * links are resolved, and a path with a zero byte in it is refused instead of being cut short.
 */
#include <gtest/gtest.h>

#include "plugins/library/scope.h"
#include "plugins/library/tests/harness.h"

namespace kestrin::library_plugin {
namespace {

using library::MemberInput;
using library::MemberSource;
using testing::TempDir;
namespace sfs = std::filesystem;

// `allowed` is built from `dir`, so `dir` has to stay declared first. The second folder's name
// begins with the whole of the first's, which would fool a check that only compared the start of
// the path.
struct ScopeFixture {
  TempDir dir;
  sfs::path allowed = dir.path / "project-library";
  LibraryScope scope{fs::posix_fs()};
  ScopeFixture() {
    sfs::create_directories(allowed / "sub");
    sfs::create_directories(dir.path / "project-library-2");
    EXPECT_TRUE(scope.add(FolderList::kMoveSources, allowed));
  }
  void file(const sfs::path& p) { library::testing::spit(p, "x"); }
  // `scope_members` rewrites the members in place, so the accepted path is read back from the
  // vector and not from the result.
  library::Result<std::string> member(MemberSource source) {
    std::vector<MemberInput> members{MemberInput{std::move(source), "a.wav", ""}};
    auto r = scope.scope_members(members);
    if (!r) return std::unexpected(r.error());
    return members[0].source.value;
  }
};

TEST(Scope, MoveMembersAreCheckedByTheirResolvedFolder) {
  ScopeFixture f;
  f.file(f.allowed / "kick.wav");
  f.file(f.allowed / "sub" / "snare.wav");
  f.file(f.dir.path / "project-library-2" / "x.wav");
  sfs::create_directory_symlink(f.allowed, f.dir.path / "via-link");
  sfs::create_symlink(f.allowed / "kick.wav", f.allowed / "link.wav");
  // The temporary folder may itself be reached through a link, so accepted paths are expected in
  // their resolved form.
  const std::string real = sfs::canonical(f.allowed).string();
  // An empty `error` means that the case must pass, and only then is `value` compared.
  struct Case {
    std::string what;
    std::string path;
    std::string value;  // rewritten path on success
    std::string error;  // message on failure
  };
  // The file itself may be missing, but its folder must exist. Links are followed in the folder
  // part and refused as the last part. The zero-byte strings are given their lengths, 5 and 10,
  // because a plain literal would end at the first byte.
  const Case cases[] = {
      {"file in the folder", (f.allowed / "kick.wav").string(), real + "/kick.wav", ""},
      {"file below it", (f.allowed / "sub" / "snare.wav").string(), real + "/sub/snare.wav", ""},
      {"through a linked folder", (f.dir.path / "via-link" / "kick.wav").string(),
       real + "/kick.wav", ""},
      {"missing file", (f.allowed / "gone.wav").string(), real + "/gone.wav", ""},
      {"a link", (f.allowed / "link.wav").string(), "",
       "path is outside the allowed folders: " + (f.allowed / "link.wav").string() +
           " is not a plain file"},
      {"a folder", (f.allowed / "sub").string(), "",
       "path is outside the allowed folders: " + (f.allowed / "sub").string() +
           " is not a plain file"},
      {"a sibling with the same start", (f.dir.path / "project-library-2" / "x.wav").string(), "",
       "path is outside the allowed folders: " + (f.dir.path / "project-library-2").string()},
      {"relative", "project-library/kick.wav", "", "invalid path: project-library/kick.wav"},
      {"missing parent", (f.allowed / "none" / "x.wav").string(), "",
       "io: No such file or directory (os error 2)"},
      // The system would stop reading at the zero byte and find kick.wav, or the folder.
      {"a zero byte in the name", (f.allowed / "kick.wav").string() + std::string("\0.bak", 5), "",
       "io: Invalid argument (os error 22)"},
      {"a zero byte in the folder", (f.allowed / "sub").string() + std::string("\0/kick.wav", 10),
       "", "io: Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) {
    auto r = f.member(MemberSource::move(c.path));
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.what << ": " << r.error().message();
      EXPECT_EQ(*r, c.value) << c.what;
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().message(), c.error) << c.what;
    }
  }
}

TEST(Scope, FileMembersNeedACopySourceFolderAndStagedOnesPass) {
  ScopeFixture f;
  f.file(f.allowed / "kick.wav");
  // The file exists and its folder is listed for moves, yet copying from it is refused.
  auto existing = f.member(MemberSource::file((f.allowed / "kick.wav").string()));
  ASSERT_FALSE(existing);
  EXPECT_EQ(existing.error().code(), "out-of-scope");
  // Whether a file outside the copy sources exists is not the page's to learn.
  for (const auto& outside :
       {f.allowed / "none.wav", f.dir.path / "x" / ".." / ".." / "none.wav"}) {
    auto missing = f.member(MemberSource::file(outside.string()));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), "out-of-scope") << outside;
  }
  auto relative = f.member(MemberSource::file("kick.wav"));
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().message(), "invalid path: kick.wav");
  // A staged source holds an id, not a path, so it comes back unchanged even when it is not a
  // valid one.
  auto staged = f.member(MemberSource::staged("not even an id"));
  ASSERT_TRUE(staged);
  EXPECT_EQ(*staged, "not even an id");

  // The first failing member decides, after a good one.
  std::vector<MemberInput> members{
      MemberInput{MemberSource::staged("u"), "a.wav", ""},
      MemberInput{MemberSource::file((f.allowed / "kick.wav").string()), "b.wav", ""}};
  auto r = f.scope.scope_members(members);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "out-of-scope");

  // Within a copy-source folder, a name cut short by a zero byte is not taken for kick.wav.
  ASSERT_TRUE(f.scope.add(FolderList::kCopySources, f.allowed));
  EXPECT_TRUE(f.member(MemberSource::file((f.allowed / "kick.wav").string())));
  auto missing = f.member(MemberSource::file((f.allowed / "none.wav").string()));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), "io");
  auto zero =
      f.member(MemberSource::file((f.allowed / "kick.wav").string() + std::string("\0x", 2)));
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().message(), "io: Invalid argument (os error 22)");
}

TEST(Scope, ExportDestinationsMustLieInAnExportFolder) {
  ScopeFixture f;
  // No export folder is listed yet, and being a move source does not help.
  auto none = f.scope.export_destination(f.allowed.string());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "path is outside the allowed folders: " + f.allowed.string());
  const sfs::path exports = f.dir.path / "exports";
  sfs::create_directories(exports / "inner");
  // The link lies inside the export folder but leads out of it, so judging it by its written path
  // would let it through.
  sfs::create_directory_symlink(f.allowed, exports / "escape");
  ASSERT_TRUE(f.scope.add(FolderList::kExports, exports));
  EXPECT_TRUE(f.scope.export_destination((exports / "inner").string()));
  auto zero = f.scope.export_destination((exports / "inner").string() + std::string("\0/..", 4));
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().code(), "io");
  auto escaped = f.scope.export_destination((exports / "escape").string());
  ASSERT_FALSE(escaped);
  EXPECT_EQ(escaped.error().code(), "out-of-scope");
}

}  // namespace
}  // namespace kestrin::library_plugin
