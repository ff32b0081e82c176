/*
 * Tests the way content enters the library: staged uploads built from pieces, then imports that
 * turn uploads or outside files into assets. An upload goes through begin, appends at the current
 * length, and finish, after which its id can be named as a member source. An import checks its
 * members, stores content by hash, writes the asset record and settles a journal operation.
 * Refused imports are checked for their exact message, and the last test fails the import at each
 * disk step in turn.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/fixture.h"

namespace kestrin::library {
namespace {

using namespace testing;

// The span only points into the given text, which must outlive the call that uses it.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Uploads, PiecesBuildAFileThatImportsAsOneObject) {
  LibraryFixture f;
  std::string content(3 * 1048576, '\0');
  // The pattern repeats every 251 bytes, which does not divide the piece size of 1048576. The
  // three pieces therefore differ, and swapped or repeated ones would change the hash.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  const std::string id = must(f.lib->stage_begin());
  // Each append returns the new length, which is the offset the next one must give: 0, then
  // 1048576, then 2097152, ending at 3145728.
  std::uint64_t at = 0;
  for (int piece = 0; piece < 3; ++piece)
    at = must(f.lib->stage_append(id, at, bytes_of(std::string_view(content).substr(at, 1048576))));
  EXPECT_EQ(at, content.size());
  StagedUpload up = must(f.lib->stage_finish(id));
  EXPECT_EQ(up.hash, sha256_text(content));
  EXPECT_EQ(up.bytes, content.size());
  // An upload has the `.part` suffix only while it is being written; once finished it lies under
  // its bare id.
  EXPECT_FALSE(sfs::exists(f.root() / "staging/uploads" / (id + ".part")));

  auto r = must(f.lib->import(
      f.request("Long", {MemberInput{MemberSource::staged(id), "long.wav", "audio"}})));
  ASSERT_EQ(r.asset.members.size(), 1u);
  EXPECT_EQ(r.asset.members[0].hash, sha256_text(content));
  EXPECT_EQ(r.asset.members[0].bytes, content.size());
  EXPECT_EQ(slurp(f.object_file(content)), content);
  EXPECT_EQ(r.asset.members[0].role, "audio");
  // The upload is consumed; nothing is left in the operation's staging.
  EXPECT_EQ(names_in(f.root() / "staging"), std::vector<std::string>{"uploads"});
  EXPECT_TRUE(names_in(f.root() / "staging/uploads").empty());
  auto op = f.lib->journal_list(false).at(0);
  EXPECT_EQ(op.kind, OpKind::kImport);
  EXPECT_EQ(op.state, OpState::kCommitted);
  EXPECT_EQ(op.asset_id, r.asset.id);
  EXPECT_EQ(op.history.size(), 4u);
  // The object reads back whole and in pieces.
  EXPECT_EQ(must(f.lib->read_object(up.hash)).size(), content.size());
  // The offset is 2097157 of 3145728 bytes, so 1048571 remain. Asking for five million is no
  // error: the chunk holds what is left.
  auto chunk = must(f.lib->read_object_chunk(up.hash, 1048576 * 2 + 5, 5'000'000));
  EXPECT_EQ(chunk.total, content.size());
  EXPECT_EQ(chunk.data.size(), 1048576u - 5);
}

TEST(Uploads, PieceRules) {
  LibraryFixture f;
  const std::string id = must(f.lib->stage_begin());
  // One byte over the limit for a piece. The refused append must add nothing, as the next one
  // still starts at 0 and, with the first byte cut off, fits the limit exactly.
  const std::string big(1048577, 'x');
  auto too_big = f.lib->stage_append(id, 0, bytes_of(big));
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().message(),
            "too large: a piece of 1048577 bytes is over the 1048576 byte limit");
  EXPECT_EQ(must(f.lib->stage_append(id, 0, bytes_of(std::string_view(big).substr(1)))), 1048576u);
  // Sending a piece again at an old offset is refused instead of overwriting or appending twice.
  // The message gives the current length, from which a caller can go on.
  auto twice = f.lib->stage_append(id, 0, bytes_of("abc"));
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message(),
            "invalid request: staged upload " + id + " has 1048576 bytes, not 0");
  // An id in upper case is malformed and reported as such, not looked up and missed like the
  // unknown id below.
  auto upper = f.lib->stage_append("AAAAAAAA-1111-4111-8111-111111111111", 0, bytes_of("x"));
  EXPECT_EQ(upper.error().message(),
            "invalid request: staged upload id \"AAAAAAAA-1111-4111-8111-111111111111\"");
  auto unknown = f.lib->stage_finish("11111111-1111-4111-8111-111111111111");
  EXPECT_EQ(unknown.error().message(),
            "not found: staged upload 11111111-1111-4111-8111-111111111111");
  // Aborting an upload that does not exist succeeds, so a caller may abort twice or without
  // knowing how far it got.
  EXPECT_TRUE(f.lib->stage_abort("11111111-1111-4111-8111-111111111111"));

  // An upload without any append is valid: it finishes with 0 bytes and the hash of empty content.
  const std::string empty = must(f.lib->stage_begin());
  StagedUpload e = must(f.lib->stage_finish(empty));
  EXPECT_EQ(e.bytes, 0u);
  EXPECT_EQ(e.hash, sha256_text(""));
  EXPECT_TRUE(f.lib->stage_abort(empty));  // finished: nothing to abort, the upload stays
  EXPECT_TRUE(sfs::exists(f.root() / "staging/uploads" / empty));
}

TEST(Uploads, TheSizeLimitDropsTheUpload) {
  LibraryFixture f;
  const std::string id = must(f.lib->stage_begin());
  const auto part = f.root() / "staging/uploads" / (id + ".part");
  // Stretches the part file to 536870902 bytes. The append accepts that as the current length, so
  // the limit can be reached without writing half a gigabyte.
  ASSERT_EQ(::truncate(part.c_str(), 536870912 - 10), 0);  // sparse: no disk is used
  // Eleven bytes on top of 536870902 make 536870913, one over the limit.
  auto over = f.lib->stage_append(id, 536870912 - 10, bytes_of("0123456789A"));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "too large: an upload over 536870912 bytes");
  EXPECT_FALSE(sfs::exists(part));
  // Passing the limit ends the upload for good: its part file is gone, so finish no longer finds
  // it.
  EXPECT_EQ(f.lib->stage_finish(id).error().kind(), ErrorKind::kNotFound);
}

TEST(Import, MemberChecks) {
  LibraryFixture f;
  const std::string u = f.upload("x");
  struct Case {
    std::vector<MemberInput> members;
    std::string message;
  };
  const std::string folder = (f.outside() / "dir").string();
  // The folder really exists, so the case using it fails because it is not a file, while
  // `missing.wav` inside it fails as not found.
  sfs::create_directories(folder);
  // Member paths are compared without regard to case, both for equal paths and for one lying
  // inside another: `Kit` as a file rules out `kit/a.wav`. An import may copy a file or take an
  // upload, but it may not move a file from outside.
  const Case cases[] = {
      {{}, "invalid request: an asset needs at least one member"},
      {{{MemberSource::staged(u), "Kick.wav", ""}, {MemberSource::staged(u), "kick.wav", ""}},
       "invalid path: \"kick.wav\" appears twice"},
      {{{MemberSource::staged(u), "Kit", ""}, {MemberSource::staged(u), "kit/a.wav", ""}},
       "invalid path: \"kit/a.wav\" is inside another member's path"},
      {{{MemberSource::file("rel.wav"), "a.wav", ""}},
       "invalid path: source \"rel.wav\" is not absolute"},
      {{{MemberSource::staged("11111111-1111-4111-8111-111111111111"), "a.wav", ""}},
       "not found: staged upload 11111111-1111-4111-8111-111111111111"},
      {{{MemberSource::move(f.file("m.wav", "m")), "a.wav", ""}},
       "invalid request: \"" + (f.outside() / "m.wav").string() +
           "\": only a binned app item or a legacy entry can move a file"},
      {{{MemberSource::file(folder), "a.wav", ""}},
       "invalid path: source " + folder + " is not a file"},
      {{{MemberSource::file(folder + "/missing.wav"), "a.wav", ""}},
       "not found: source " + folder + "/missing.wav"},
      {{{MemberSource::staged(u), "../a.wav", ""}},
       "invalid path: \"../a.wav\": empty, `.` or `..` segment"},
  };
  for (const auto& c : cases) {
    auto r = f.lib->import(f.request("Kick", c.members));
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
  }
  // No refused case may have stored an asset, not even for the members that were valid by
  // themselves.
  EXPECT_EQ(f.lib->asset_count(), 0u);
  // A failure before anything was staged leaves no committed operation behind.
  for (const auto& op : f.lib->journal_list(false)) EXPECT_TRUE(op.settled());
  EXPECT_EQ(f.lib->import(f.request("Kick", {{MemberSource::staged(u), "a", ""}}, "nope"))
                .error()
                .message(),
            "unknown kind: nope");
  EXPECT_EQ(f.lib->import(f.request("a/b", {{MemberSource::staged(u), "a", ""}})).error().message(),
            "invalid name: \"a/b\" has a slash or a control character");
}

TEST(Import, NamesAreNumberedAndContentIsStoredOnce) {
  LibraryFixture f;
  AssetManifest first = f.import_bytes("Kick", "boom");
  EXPECT_EQ(first.name, "Kick");
  EXPECT_EQ(first.provenance.app_id, "app");
  EXPECT_EQ(first.created_at, f.clock.now());
  const std::string u = f.upload("boom");
  // The name is trimmed and then compared without regard to case, so "  kick " meets "Kick" and
  // becomes "kick 2". `renamed_from` keeps the text exactly as it was given, spaces included. One
  // upload may serve two members, and it is consumed once the import is done.
  auto second = must(f.lib->import(f.request("  kick ", {{MemberSource::staged(u), "a.wav", "x"},
                                                         {MemberSource::staged(u), "b.wav", ""}})));
  EXPECT_EQ(second.asset.name, "kick 2");
  EXPECT_EQ(second.renamed_from, "  kick ");
  EXPECT_EQ(second.asset.members[0].hash, second.asset.members[1].hash);
  // Three members in two assets have this content, and there is still one object file for it.
  EXPECT_EQ(names_in(f.object_file("boom").parent_path()).size(), 1u);
  EXPECT_FALSE(sfs::exists(f.root() / "staging/uploads" / u));
  // The fixture's request helper has no argument for the clash rule, so the lambda sets it on the
  // way. With `kRefuse` the taken name is an error where the import above was numbered.
  auto refused = f.lib->import([&] {
    auto r = f.request("Kick", {{MemberSource::file(f.file("k.wav", "k")), "k.wav", ""}});
    r.on_name_clash = OnNameClash::kRefuse;
    return r;
  }());
  EXPECT_EQ(refused.error().message(), "name taken: Kick");
  EXPECT_TRUE(sfs::exists(f.outside() / "k.wav"));  // a copied source stays
}

TEST(Import, ACopiedSourceIsNeverReachedThroughALink) {
  LibraryFixture f;
  f.file("real/kick.wav", "mine");
  f.file("elsewhere/kick.wav", "not mine");
  // The path is resolved first, so that a link in the temporary folder's own path cannot cause the
  // refusals. The only links left are the two made below.
  const auto real = sfs::canonical(f.outside());
  // The folder of a checked path is swapped for a link before the import reads it.
  sfs::create_directory_symlink(real / "elsewhere", real / "swapped");
  sfs::create_symlink(real / "elsewhere" / "kick.wav", real / "real" / "link.wav");
  // In the first path the link is a folder on the way, in the second it is the file itself. Both
  // are refused with the same message, although the file behind them can be read.
  for (const auto& path : {real / "swapped" / "kick.wav", real / "real" / "link.wav"}) {
    auto r = f.lib->import(f.request("Kick", {{MemberSource::file(path.string()), "k.wav", ""}}));
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().message(), "invalid path: source " + path.string() + " is not a file");
  }
  // The same kind of source without a link is accepted. It gets the name "Kick" unchanged, so the
  // refused imports above did not leave an asset that holds it.
  EXPECT_TRUE(
      must(f.lib->import(f.request(
               "Kick", {{MemberSource::file((real / "real" / "kick.wav").string()), "k.wav", ""}})))
          .renamed_from == std::nullopt);
}

TEST(Import, SourceLocatorsAndFieldsAreStored) {
  LibraryFixture f;
  EnvGuard home("HOME", f.outside().string());
  auto req = f.request("Hat", {{MemberSource::file(f.file("hat.wav", "tss")), "hat.wav", ""}});
  // Tags that differ only in case are both kept, in the order given.
  req.tags = {"Drums", "drums"};
  req.metadata = {{"b", 1}, {"a", 2}};
  req.completeness = Completeness::kPartial;
  // The folder "gone" is never created, so the locator is handled as text and need not name a file
  // that exists. The absolute path under the home folder is stored as its last part only,
  // "hat.wav".
  req.provenance.source_locator = (f.outside() / "gone" / "hat.wav").string();
  req.provenance.device_instance_id = "dev";
  auto a = must(f.lib->import(req)).asset;
  EXPECT_EQ(a.provenance.source_locator, "hat.wav");
  EXPECT_EQ(a.tags, (std::vector<std::string>{"Drums", "drums"}));
  EXPECT_EQ(a.metadata.dump(), R"({"b":1,"a":2})");  // as given
  // The manifest that the import returns and the record on disk must agree byte for byte.
  EXPECT_EQ(slurp(f.root() / "assets" / (a.id + ".json")), file_form(a));
}

// An I/O error at any one step either fails the import cleanly (no asset, the operation settled)
// or, when the record was already in place, completes it.
TEST(Import, AnIoErrorAtAnyStepLeavesASettledOperation) {
  std::uint64_t steps = 0;
  {
    LibraryFixture f;
    const std::string u = f.upload("payload");
    // The count starts after the upload, so that step 0 is the first disk change of the import
    // itself. The loop below resets it at the same point, which makes its step numbers match this
    // run.
    f.fault->reset_count();
    ASSERT_TRUE(f.lib->import(f.request("Kick", {{MemberSource::staged(u), "a.wav", ""}})));
    steps = f.fault->mutations();
  }
  // With no steps counted the loop would not run and the test would pass without checking
  // anything.
  ASSERT_GT(steps, 10u);
  for (std::uint64_t k = 0; k < steps; ++k) {
    // Each step gets a new library, so what one failure leaves behind cannot affect the next.
    LibraryFixture f;
    const std::string u = f.upload("payload");
    f.fault->reset_count();
    f.fault->fail_at(k, EIO);
    auto r = f.lib->import(f.request("Kick", {{MemberSource::staged(u), "a.wav", ""}}));
    auto ops = f.lib->journal_list(false);
    for (const auto& op : ops) EXPECT_TRUE(op.settled()) << "step " << k;
    // An import may succeed in spite of the fault, and then the asset must be readable and the
    // operation committed. Otherwise no asset and no record file may remain.
    if (r) {
      EXPECT_TRUE(f.lib->get_asset(r->asset.id)) << "step " << k;
      EXPECT_EQ(ops.at(0).state, OpState::kCommitted);
    } else {
      EXPECT_EQ(r.error().kind(), ErrorKind::kIo) << "step " << k;
      EXPECT_EQ(f.lib->asset_count(), 0u) << "step " << k;
      EXPECT_TRUE(names_in(f.root() / "assets").empty()) << "step " << k;
      // The list is empty when the fault hit before the operation was written to the journal. If
      // there is an operation, it must be interrupted and carry the system's text for EIO.
      if (!ops.empty()) {
        EXPECT_EQ(ops[0].state, OpState::kInterrupted) << "step " << k;
        EXPECT_NE(ops[0].error->find("Input/output error"), std::string::npos);
      }
    }
    // Opening again reads the state from disk. As each operation was already settled, there is
    // nothing to recover, and the number of assets must match what the import reported.
    f.reopen();
    EXPECT_TRUE(f.lib->open_report().recovered.empty()) << "step " << k;
    EXPECT_EQ(f.lib->asset_count(), r ? 1u : 0u) << "step " << k;
  }
}

}  // namespace
}  // namespace kestrin::library
