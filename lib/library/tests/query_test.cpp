/*
 * Exercises the library's listing, updating, renaming and exporting calls against a real library
 * folder. A test fills its fixture by import or put_asset, makes the call, and compares the
 * returned values, and where files matter also the bytes on disk. put_asset serves where import
 * would not give the wanted record, such as one with a chosen id or a name the rules refuse.
 * Failures are compared by their message text, so rewording an error breaks these tests.
 */
#include <gtest/gtest.h>

#include "tests/fixture.h"

namespace kestrin::library {
namespace {

using namespace testing;

// Keeps the page's order, so comparing with an expected list checks sorting and paging as well as
// membership.
std::vector<std::string> names(const AssetPage& p) {
  std::vector<std::string> out;
  for (const auto& a : p.items) out.push_back(a.name);
  return out;
}

// One set of five assets that serves all the filter cases; each has a single member whose bytes
// are its name plus "!", so no two share content.
struct Catalogue : LibraryFixture {
  Catalogue() {
    auto add = [&](std::string name, std::vector<std::string> tags, std::string kind = "sample",
                   std::optional<std::string> device = std::nullopt) {
      // Advancing before each import gives each asset its own creation time, so the sort by
      // creation has no ties: Big Drum is the oldest and apple the newest.
      clock.advance(10);
      auto req = request(std::move(name),
                         {MemberInput{MemberSource::staged(upload(name + "!")), "a.wav", ""}},
                         std::move(kind));
      req.tags = std::move(tags);
      req.provenance.device_instance_id = std::move(device);
      return must(lib->import(req)).asset;
    };
    // A search for "drum" finds Big Drum by its name but kick and Café only by their tags. The tag
    // drums-old is there to show that a tag filter of DRUMS does not match a longer tag.
    add("Big Drum", {});
    add("kick", {"Drums"}, "sample", "dev-1");
    add("Café", {"drums-old"});
    add("Zap", {}, "sound");
    add("apple", {"fruit"});
  }
};

TEST(ListAssets, FiltersSortsAndPages) {
  Catalogue f;
  auto list = [&](AssetQuery q) { return f.lib->list_assets(q); };
  // expect holds only the names on the page, while total counts the matches before offset and
  // limit are applied.
  struct Case {
    const char* what;
    AssetQuery q;
    std::vector<std::string> expect;
    std::uint64_t total;
  };
  // With offset 1 and limit 2 the page skips apple and holds Big Drum and Café, and total stays 5.
  // The bytes after CAFE are a separate combining acute accent, so that search must match across
  // accent forms as well as case.
  const Case cases[] = {
      {"everything by folded name", {}, {"apple", "Big Drum", "Café", "kick", "Zap"}, 5},
      {"kind", {.kind = "sound"}, {"Zap"}, 1},
      {"tag folded, whole tags only", {.tag = "DRUMS"}, {"kick"}, 1},
      {"search in names and tags", {.search = "drum"}, {"Big Drum", "Café", "kick"}, 3},
      {"search composes", {.search = "CAFE\xcc\x81"}, {"Café"}, 1},
      {"device", {.device_instance_id = "dev-1"}, {"kick"}, 1},
      {"created, descending",
       {.sort = AssetSort::kCreated, .descending = true},
       {"apple", "Zap", "Café", "kick", "Big Drum"},
       5},
      {"page", {.offset = 1, .limit = 2}, {"Big Drum", "Café"}, 5},
      {"limit 0", {.limit = 0}, {}, 5},
      {"offset past the end", {.offset = 9}, {}, 5},
  };
  for (const auto& c : cases) {
    auto p = list(c.q);
    EXPECT_EQ(names(p), c.expect) << c.what;
    EXPECT_EQ(p.total, c.total) << c.what;
  }
}

// 1005 records are just more than the largest page, so the cut shows: no limit gives 200, and a
// limit of 5000 gives 1000 instead of 1005.
TEST(ListAssets, PageSizeDefaultsAndCap) {
  LibraryFixture f;
  const std::string u = f.upload("x");
  for (int i = 0; i < 1005; ++i) {
    AssetManifest a;
    a.id = new_uuid_for_test(i);
    a.kind = "sample";
    a.name = "n" + std::to_string(i);
    a.members = {{"a", sha256_text("x"), 1, ""}};
    ASSERT_TRUE(f.lib->put_asset(a));
  }
  EXPECT_EQ(f.lib->list_assets({}).items.size(), 200u);
  EXPECT_EQ(f.lib->list_assets({.limit = 5000}).items.size(), 1000u);
}

TEST(ListAssets, EqualNamesSortById) {
  LibraryFixture f;
  auto a = f.import_bytes("Same", "1");
  AssetManifest b = a;
  // Picks an id on the far side of whatever id the import gave: one starting with 0 to 7 is paired
  // with the highest, any other with the lowest. The two ids can't be equal, or b would replace a.
  b.id =
      a.id < "8" ? "ffffffff-ffff-4fff-8fff-ffffffffffff" : "00000000-0000-4000-8000-000000000000";
  b.name = "SAME";
  ASSERT_TRUE(f.lib->put_asset(b));
  auto up = f.lib->list_assets({});
  // Descending turns the tie-break by id around too, not just the names.
  auto down = f.lib->list_assets({.descending = true});
  ASSERT_EQ(up.items.size(), 2u);
  EXPECT_LT(up.items[0].id, up.items[1].id);
  EXPECT_GT(down.items[0].id, down.items[1].id);
}

TEST(UpdateAsset, ReplacesOnlyWhatItCarries) {
  LibraryFixture f;
  auto a = f.import_bytes("Kick", "k");
  f.clock.advance(5);
  // An update that carries nothing still moves updated_at to the current clock, and no other field
  // may change.
  auto same = must(f.lib->update_asset(a.id, {}));
  EXPECT_EQ(same.updated_at, a.updated_at + 5);
  AssetManifest expect = a;
  expect.updated_at = same.updated_at;
  EXPECT_EQ(same, expect);
  // The tags " x " and "x" stay two tags, neither trimmed nor merged, and the metadata keys keep z
  // before a.
  auto changed = must(f.lib->update_asset(
      a.id,
      {Json{{"z", 1}, {"a", 2}}, std::vector<std::string>{" x ", "x"}, Completeness::kUnknown}));
  EXPECT_EQ(changed.metadata.dump(), R"({"z":1,"a":2})");  // as given
  EXPECT_EQ(changed.tags, (std::vector<std::string>{" x ", "x"}));
  EXPECT_EQ(changed.completeness, Completeness::kUnknown);
  EXPECT_EQ(slurp(f.root() / "assets" / (a.id + ".json")), file_form(changed));
  EXPECT_EQ(f.lib->update_asset("11111111-1111-4111-8111-111111111111", {}).error().message(),
            "not found: asset 11111111-1111-4111-8111-111111111111");
}

TEST(RenameAsset, FollowsTheKindsRules) {
  LibraryFixture f;
  auto kick = f.import_bytes("Kick", "k");
  auto snare = f.import_bytes("Snare", "s");
  // The wish is trimmed to "kick", which clashes with Kick because case is ignored, so it gets a
  // number. renamed_from reports the trimmed wish, not the padded input.
  auto r = must(f.lib->rename_asset(snare.id, " kick "));
  EXPECT_EQ(r.asset.name, "kick 2");
  EXPECT_EQ(r.renamed_from, "kick");
  EXPECT_EQ(f.lib->rename_asset(snare.id, "KICK", OnNameClash::kRefuse).error().message(),
            "name taken: KICK");
  // The only holder of this name is the asset itself, so changing its case is no clash and nothing
  // is reported as renamed.
  auto own = must(f.lib->rename_asset(kick.id, "KICK"));
  EXPECT_EQ(own.asset.name, "KICK");
  EXPECT_FALSE(own.renamed_from);
  // Fixed names (relocation none), even to the same name.
  auto proj = must(f.lib->import(
      f.request("Song", {{MemberSource::staged(f.upload("p")), "p.json", ""}}, "project")));
  EXPECT_EQ(f.lib->rename_asset(proj.asset.id, "Song").error().message(),
            "this kind cannot be renamed that way: Project names are fixed");
}

// files lists what the export should write, index by index for the member paths.
struct ExportCase {
  std::string name;
  std::vector<std::string> paths;
  std::vector<std::string> files;  // relative to the destination
};

TEST(Export, NamesAndLayout) {
  // A single member becomes one file with the asset's name and the member's extension; several go
  // into a folder and keep their paths. 300 x are cut to 251, which with ".wav" makes 255. The dot
  // in .rc is a leading one, so it gives no extension.
  const ExportCase cases[] = {
      {"Kick", {"take.wav"}, {"Kick.wav"}},
      {"a/b:c.", {"take.wav"}, {"a_b_c.wav"}},
      {".hidden", {"take.wav"}, {"_.hidden.wav"}},
      {". . .", {"take.wav"}, {"_.wav"}},
      {"Kit", {"sounds/a.wav", "b"}, {"Kit/sounds/a.wav", "Kit/b"}},
      {"NoExt", {"dir/.rc"}, {"NoExt"}},
      {std::string(300, 'x'), {"take.wav"}, {std::string(251, 'x') + ".wav"}},
  };
  for (const auto& c : cases) {
    // A fresh fixture for each case keeps one case's output from forcing a numbered name on the
    // next.
    LibraryFixture f;
    std::vector<MemberInput> members;
    for (const auto& p : c.paths)
      members.push_back({MemberSource::staged(f.upload(p + " bytes")), p, ""});
    auto a = must(f.lib->import(f.request("tmp", members))).asset;
    a.name = c.name;  // any stored name, also ones the name rules would refuse
    ASSERT_TRUE(f.lib->put_asset(a));
    sfs::create_directories(f.outside());
    auto r = must(f.lib->export_asset(a.id, f.outside()));
    std::vector<std::string> expect;
    for (const auto& file : c.files) expect.push_back((f.outside() / file).string());
    EXPECT_EQ(r.files, expect) << c.name;
    for (std::size_t i = 0; i < c.paths.size(); ++i)
      EXPECT_EQ(slurp(expect[i]), c.paths[i] + " bytes");
  }
}

TEST(Export, ClashesAndFailures) {
  LibraryFixture f;
  auto a = f.import_bytes("Kick", "boom", "k.wav");
  sfs::create_directories(f.outside());
  EXPECT_EQ(must(f.lib->export_asset(a.id, f.outside())).files[0],
            (f.outside() / "Kick.wav").string());
  EXPECT_EQ(must(f.lib->export_asset(a.id, f.outside())).files[0],
            (f.outside() / "Kick 2.wav").string());
  EXPECT_EQ(f.lib->export_asset(a.id, f.outside(), OnNameClash::kRefuse).error().message(),
            "name taken: " + (f.outside() / "Kick.wav").string());
  EXPECT_EQ(names_in(f.outside()).size(), 2u);
  EXPECT_EQ(f.lib->export_asset(a.id, "relative").error().message(),
            "invalid path: relative is not a folder");
  // A missing object removes what the export created.
  auto kit =
      must(f.lib->import(f.request("Kit", {{MemberSource::staged(f.upload("one")), "1.wav", ""},
                                           {MemberSource::staged(f.upload("two")), "2.wav", ""}})))
          .asset;
  // Only the second member's object is removed, so the first file may already be written when the
  // export fails.
  sfs::remove(f.object_file("two"));
  auto r = f.lib->export_asset(kit.id, f.outside());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "not found: object " + sha256_text("two"));
  EXPECT_FALSE(sfs::exists(f.outside() / "Kit"));
  // Damaged content is reported, not exported, and stays in the store.
  spit(f.object_file("boom"), "bang");
  // "bang" is as long as "boom", so comparing sizes would not notice the damage; the content has
  // to be hashed.
  auto bad = f.lib->export_asset(a.id, f.outside());
  EXPECT_EQ(bad.error().message(),
            "content does not match its hash: object " + sha256_text("boom"));
  EXPECT_TRUE(sfs::exists(f.object_file("boom")));
  // Still the two Kick files from the start: neither failed export left anything behind.
  EXPECT_EQ(names_in(f.outside()).size(), 2u);
}

}  // namespace
}  // namespace kestrin::library
