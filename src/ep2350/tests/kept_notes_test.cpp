/*
 * Tests the notes under ep2350-runs/kept, one JSON file per operation, each naming files on a
 * paired mic. kept_notes reads them for one pairing and compares them with the mic's folder,
 * deleting or moving notes as it goes, so even a read changes the disk. ack_kept_names and
 * ack_kept_notes delete notes on request. The fixture supplies the mic's folder and writes notes
 * through to_json.
 */
#include "src/ep2350/kept_notes.h"

#include <gtest/gtest.h>

#include "src/ep2350/tests/support.h"

namespace kestrin::ep2350 {
namespace {

namespace sfs = std::filesystem;
using testing::Mics;
using testing::slurp;
using testing::spit;

struct KeptNotesTest : ::testing::Test {
  Mics m;
  sfs::path kept = m.data / "ep2350-runs" / "kept";
  // Of these three files only kssold4.tmp has the form is_kept_name accepts; the other two show
  // that being on the mic is not enough.
  sfs::path mic =
      m.folder("MIC", {{"kssold4.tmp", "a"}, {"kssold12a.tmp", "b"}, {"kssold.tmp", "c"}});

  void note(const std::string& id, const std::string& pairing, std::vector<std::string> names) {
    spit(kept / (id + ".json"), to_json(KeptNote{id, pairing, std::move(names)}).dump());
  }
  std::vector<KeptNote> read(const std::string& pairing = "usb-1") {
    auto out = kept_notes(m.env, m.data, pairing, mic.string());
    EXPECT_TRUE(out) << out.error();
    return out.value_or(std::vector<KeptNote>{});
  }
};

TEST_F(KeptNotesTest, NotesAreReducedToNamesStillOnTheMicAndSortedById) {
  EXPECT_TRUE(read().empty());  // no kept folder yet
  note("op-2", "usb-1", {"kssold3.tmp", "kssold4.tmp"});
  note("op-10", "usb-1", {"kssold4.tmp"});
  // kssold3.tmp is not on the mic, and the other two are there but are not kept names. No name is
  // left, so the note is deleted, while op-2 still has one and stays.
  note("op-gone", "usb-1", {"kssold3.tmp", "kssold.tmp", "kssold12a.tmp"});
  note("op-other", "usb-2", {"kssold9.tmp"});
  spit(kept / "op-arr.json", R"(["op-arr","usb-1",["kssold4.tmp"]])");
  // Ids sort as text, so op-10 comes before op-2.
  EXPECT_EQ(read(), (std::vector<KeptNote>{{"op-10", "usb-1", {"kssold4.tmp"}},
                                           {"op-2", "usb-1", {"kssold4.tmp"}},
                                           {"op-arr", "usb-1", {"kssold4.tmp"}}}));
  EXPECT_FALSE(sfs::exists(kept / "op-gone.json"));
  EXPECT_TRUE(sfs::exists(kept / "op-other.json"));
  EXPECT_NE(slurp(kept / "op-2.json").find("kssold3.tmp"), std::string::npos) << "not rewritten";
  // A folder that cannot be listed answers nothing and touches nothing.
  EXPECT_TRUE(kept_notes(m.env, m.data, "usb-1", (m.media / "none").string())->empty());
  // If an unlistable folder were taken for an empty mic, op-2 would lose its last name and be
  // deleted.
  EXPECT_TRUE(sfs::exists(kept / "op-2.json"));
}

// op-1.bad holds different bytes, so op-1.json goes to op-1.bad-2. op-2.bad already holds the same
// bytes, so op-2.json is just removed. op-3.json is not UTF-8 and stays where it is.
TEST_F(KeptNotesTest, ADamagedNoteIsMovedAsideWithoutReplacingOtherBytes) {
  spit(kept / "op-1.json", "{");
  spit(kept / "op-1.bad", "other bytes");
  spit(kept / "op-2.json", "{");
  spit(kept / "op-2.bad", "{");
  spit(kept / "op-3.json", "\xff\xfe");
  EXPECT_TRUE(read().empty());
  EXPECT_TRUE(sfs::exists(kept / "op-3.json"));
  EXPECT_FALSE(sfs::exists(kept / "op-3.bad"));
  EXPECT_EQ(slurp(kept / "op-1.bad-2"), "{");
  EXPECT_EQ(slurp(kept / "op-1.bad"), "other bytes");
  EXPECT_FALSE(sfs::exists(kept / "op-1.json"));
  EXPECT_FALSE(sfs::exists(kept / "op-2.json"));
  EXPECT_FALSE(sfs::exists(kept / "op-2.bad-2"));
}

// A note goes once its pairing matches and all its names are in the acknowledged list. op-2 has no
// names, so even an empty list is enough.
TEST_F(KeptNotesTest, AcknowledgingDeletesOnlyPlainNotesOfTheKeptFolder) {
  note("op-1", "usb-1", {"kssold4.tmp"});
  note("op-2", "usb-1", {});
  note("op-3", "usb-2", {});
  ASSERT_TRUE(ack_kept_names(m.env, m.data, "usb-1", {}));
  EXPECT_TRUE(sfs::exists(kept / "op-1.json"));
  EXPECT_FALSE(sfs::exists(kept / "op-2.json"));
  EXPECT_TRUE(sfs::exists(kept / "op-3.json"));
  ASSERT_TRUE(ack_kept_names(m.env, m.data, "usb-1", {"kssold4.tmp"}));
  EXPECT_FALSE(sfs::exists(kept / "op-1.json"));

  // An id that would name a file elsewhere is refused; a link in the folder is never followed.
  spit(m.t.path / "outside.json", "keep me");
  for (const char* id : {"../outside", "op.1", "a/b"})
    EXPECT_EQ(ack_kept_notes(m.env, m.data, id).error(), "Not a valid operation id") << id;
  sfs::create_symlink(m.t.path / "outside.json", kept / "op-link.json");
  ASSERT_TRUE(ack_kept_notes(m.env, m.data, "op-link"));
  EXPECT_FALSE(sfs::is_symlink(kept / "op-link.json"));
  EXPECT_EQ(slurp(m.t.path / "outside.json"), "keep me");
  // A note that does not exist counts as acknowledged, but a folder in its place is an error.
  ASSERT_TRUE(ack_kept_notes(m.env, m.data, "op-none"));
  sfs::create_directories(kept / "op-dir.json");
  EXPECT_FALSE(ack_kept_notes(m.env, m.data, "op-dir"));
}

TEST(KeptNoteRecord, ReadsObjectsAndArraysAndRefusesTwiceGivenKeys) {
  EXPECT_EQ(parse_kept_note(R"({"names":[],"pairingId":"p","operationId":"o","x":1})").value(),
            (KeptNote{"o", "p", {}}));
  // A repeated key is refused even though both values agree.
  EXPECT_FALSE(
      parse_kept_note(R"({"operationId":"o","operationId":"o","pairingId":"p","names":[]})"));
  EXPECT_FALSE(parse_kept_note(R"(["o","p"])"));
  for (auto [name, ok] : {std::pair{"kssold1.tmp", true}, std::pair{"kssold123.tmp", true},
                          std::pair{"kssold.tmp", false}, std::pair{"kssold1a.tmp", false},
                          std::pair{"KSSOLD1.TMP", false}})
    EXPECT_EQ(is_kept_name(name), ok) << name;
}

}  // namespace
}  // namespace kestrin::ep2350
