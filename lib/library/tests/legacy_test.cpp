/*
 * Exercises the import of older bin entries into a library, where a legacy key makes the import
 * repeatable. Tests build LegacyEntry values with the fixture's helpers, pass them through run,
 * and compare the results with the entries, markers and journal the library then holds. Two
 * records can answer for a key already seen: a marker file under legacy, and the bin entry that
 * carries the key. A refused entry comes back as a failed result in its own position, beside the
 * results of its neighbours.
 */
#include <gtest/gtest.h>

#include "tests/fixture.h"

namespace kestrin::library {
namespace {

using namespace testing;

// Times are in milliseconds: 24 * 60 * 60 * 1000 = 86,400,000.
constexpr std::uint64_t kDay = 86'400'000;

struct LegacyFixture : LibraryFixture {
  LegacyEntry app(std::string key, std::vector<MemberInput> members, std::uint64_t deleted_at,
                  std::optional<std::uint64_t> expires_at = std::nullopt) {
    LegacyEntry e;
    e.legacy_key = std::move(key);
    e.kind = "sample";
    e.name = "Old";
    e.deleted_at = deleted_at;
    e.expires_at = expires_at;
    e.members = std::move(members);
    e.body = AppOrigin{"project-library", "p"};
    return e;
  }
  LegacyEntry simple(std::string key) {
    return app(std::move(key), {{MemberSource::staged(upload("bytes of " + key)), "a", ""}},
               clock.now());
  }
  std::vector<LegacyResult> run(const std::vector<LegacyEntry>& entries) {
    return must(lib->recycle_import_legacy(entries));
  }
};

// Results are compared as whole JSON text, so a field that should be absent, such as entryId,
// breaks the comparison if it turns up.
std::string outcomes(const std::vector<LegacyResult>& rs) {
  std::string out;
  for (const auto& r : rs) out += compact_form(to_json(r)) + "\n";
  return out;
}

TEST(Legacy, ImportingTheSameListTwice) {
  LegacyFixture f;
  const std::string moved = f.file("take.wav", "take");
  const std::string copied = f.file("keep.wav", "keep");
  std::vector<LegacyEntry> list = {
      f.app("k1", {{MemberSource::move(moved), "take.wav", ""}}, f.clock.now()),
      f.app("k2", {{MemberSource::file(copied), "keep.wav", ""}}, f.clock.now()),
      f.app("k1", {{MemberSource::file(copied), "x", ""}}, f.clock.now()),
  };
  auto first = f.run(list);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0].outcome, LegacyResult::Outcome::kImported);
  EXPECT_EQ(first[1].outcome, LegacyResult::Outcome::kImported);
  // The key decides, not the content: the third item brings k1 again with another file and name,
  // and gets the entry made by the first.
  EXPECT_EQ(first[2].outcome, LegacyResult::Outcome::kAlreadyImported);
  EXPECT_EQ(first[2].entry_id, first[0].entry_id);
  EXPECT_FALSE(sfs::exists(moved));
  EXPECT_TRUE(sfs::exists(copied));
  EXPECT_EQ(f.lib->entry(*first[0].entry_id)->legacy_key, "k1");
  EXPECT_EQ(f.lib->markers().size(), 2u);

  // Taken here to show below that a repeated import adds no operation to the journal.
  const std::size_t ops = f.lib->journal_list(false).size();
  list[0].members = {{MemberSource::file(copied), "take.wav", ""}};  // the moved file is gone
  auto second = f.run(list);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(second[i].outcome, LegacyResult::Outcome::kAlreadyImported);
    EXPECT_EQ(second[i].entry_id, first[i].entry_id);
  }
  EXPECT_EQ(f.lib->journal_list(false).size(), ops);
  EXPECT_EQ(f.lib->recycle_list().size(), 2u);
}

TEST(Legacy, KeysAreTakenExactly) {
  LegacyFixture f;
  // A blank key is refused, but other keys are not trimmed, so " k" and "k" make two entries.
  auto r = f.run({f.simple("   "), f.simple(" k"), f.simple("k")});
  EXPECT_EQ(
      outcomes({r[0]}),
      R"({"legacyKey":"   ","outcome":"failed","error":{"code":"invalid","message":"invalid request: a legacy entry needs a legacyKey"}})"
      "\n");
  EXPECT_EQ(r[1].outcome, LegacyResult::Outcome::kImported);
  EXPECT_EQ(r[2].outcome, LegacyResult::Outcome::kImported);
  EXPECT_NE(r[1].entry_id, r[2].entry_id);
}

TEST(Legacy, MarkersOutliveTheirEntriesAndAreRewrittenWhenLost) {
  LegacyFixture f;
  auto r = f.run({f.simple("gone"), f.simple("lost")});
  // Deleting the entry from the bin leaves its marker, so the key still counts as imported, now
  // with no entry id to report.
  ASSERT_TRUE(f.lib->recycle_delete(*r[0].entry_id));
  auto again = f.run({f.simple("gone")});
  EXPECT_EQ(outcomes(again), R"({"legacyKey":"gone","outcome":"already-imported"})"
                             "\n");
  f.close();
  // The marker goes while the library is closed. The bin entry still carries the key, so the next
  // import finds it, returns its id and writes the marker again.
  sfs::remove(f.root() / "legacy" / (marker_id("lost") + ".json"));
  f.reopen();
  auto found = f.run({f.simple("lost")});
  EXPECT_EQ(found[0].outcome, LegacyResult::Outcome::kAlreadyImported);
  EXPECT_EQ(found[0].entry_id, r[1].entry_id);
  EXPECT_TRUE(sfs::exists(f.root() / "legacy" / (marker_id("lost") + ".json")));
}

TEST(Legacy, Expiry) {
  LegacyFixture f;
  // Day 100 leaves room for the earliest case, 50 days back, without wrapping the unsigned times.
  const std::uint64_t now = 100 * kDay;
  f.clock.set(now);
  struct Case {
    const char* what;
    std::uint64_t deleted_at;
    std::optional<std::uint64_t> expires_at;
    std::uint64_t deleted_after;
    std::uint64_t expiry;
  };
  // With no expiry given, it falls 30 days after deletion: deleted yesterday gives now - 1 + 30 =
  // now + 29 days. Deletion 40 days ago would give now - 10, already past, so the entry gets 7
  // days from now instead, as it does when the given expiry is past. A deletion time in the future
  // is first pulled back to now.
  const Case cases[] = {
      {"deleted 40 days ago", now - 40 * kDay, {}, now - 40 * kDay, now + 7 * kDay},
      {"deleted yesterday", now - kDay, {}, now - kDay, now + 29 * kDay},
      {"deleted in the future", now + 5 * kDay, {}, now, now + 30 * kDay},
      {"expiry given 90 days ahead", now - kDay, now + 90 * kDay, now - kDay, now + 90 * kDay},
      {"expiry given in the past", now - 50 * kDay, now - kDay, now - 50 * kDay, now + 7 * kDay},
  };
  int i = 0;
  for (const auto& c : cases) {
    // The cases share one library, so a repeated key would come back as already imported.
    LegacyEntry e = f.simple("key-" + std::to_string(i++));
    e.deleted_at = c.deleted_at;
    e.expires_at = c.expires_at;
    // i was already increased above, so 1 means the first case, the one entry imported as pinned.
    e.pinned = i == 1;
    auto r = f.run({e});
    ASSERT_EQ(r[0].outcome, LegacyResult::Outcome::kImported) << c.what;
    RecycleEntry entry = *f.lib->entry(*r[0].entry_id);
    EXPECT_EQ(entry.deleted_at, c.deleted_after) << c.what;
    EXPECT_EQ(entry.expires_at, c.expiry) << c.what;
    EXPECT_EQ(entry.import_expires_at, c.expiry) << c.what;
    EXPECT_EQ(entry.pinned, i == 1) << c.what;
  }
}

TEST(Legacy, CapturesNeedAKnownDevice) {
  LegacyFixture f;
  LegacyEntry e = f.simple("cap");
  e.body = LegacyEntry::Capture{"unassigned", RestoreTarget{{}, "3"}};
  LegacyEntry bad = f.simple("cap2");
  // "unassigned" passes as a device although this test registers none, while an unknown id fails
  // just its own entry.
  bad.body = LegacyEntry::Capture{"ghost", {}};
  auto r = f.run({e, bad});
  EXPECT_EQ(r[0].outcome, LegacyResult::Outcome::kImported);
  EXPECT_EQ(f.lib->entry(*r[0].entry_id)->capture()->restore_target.slot, "3");
  EXPECT_EQ(r[1].error->message(), "not found: device ghost");
  EXPECT_FALSE(r[1].entry_id);
}

}  // namespace
}  // namespace kestrin::library
