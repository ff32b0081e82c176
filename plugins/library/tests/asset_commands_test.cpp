// The asset, object and upload commands as the bridge calls them.

#include <unistd.h>

#include "platform/core/encoding.h"
#include "platform/core/sha256.h"
#include "plugins/library/tests/harness.h"

namespace kestrin::library_plugin {
namespace {

using namespace testing;
using library::testing::slurp;
using library::testing::spit;

// Computes the expected hash from the bytes themselves, in the prefixed form the commands use.
std::string hash_of(std::string_view bytes) {
  return "sha256:" +
         to_hex(Sha256::of({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
}

TEST(Uploads, PiecesAreStrictBase64WithinTheirLimits) {
  Harness h;
  // 1,398,104 characters are 349,526 groups of four, or 1,048,578 bytes; the two padding
  // characters take off two, which leaves exactly 1,048,576.
  const std::string full(1'398'102, 'A');  // 1,398,104 characters with the padding
  struct Case {
    std::string what;
    std::string chunk;
    std::string error;  // empty: accepted
  };
  // The text length is checked first and the decoded size second, hence two messages: 1,398,104
  // unpadded characters fit the text limit but decode to two bytes too many, and one character
  // more fails on length alone. "YR==" would decode to the same byte as "YQ==", but R leaves a bit
  // set that the byte does not use.
  const Case cases[] = {
      {"empty", "", ""},
      {"one padded byte", "YQ==", ""},
      {"largest piece", full + "==", ""},
      {"unpadded at the text limit", std::string(1'398'104, 'A'),
       "too large: a piece of 1048578 bytes is over the 1048576 byte limit"},
      {"over the text limit", std::string(1'398'105, 'A'), "too large: a piece over 1048576 bytes"},
      {"two characters unpadded", "YQ", "invalid request: a staged piece isn't base64"},
      {"unused bits set", "YR==", "invalid request: a staged piece isn't base64"},
      {"line break", "YWJj\nYWJj", "invalid request: a staged piece isn't base64"},
  };
  for (const auto& c : cases) {
    // A new upload for each case, so offset 0 is right whatever the case before it stored.
    const std::string id = h.ok("stage_begin").get<std::string>();
    Response r = h.call("stage_append", {{"id", id}, {"offset", 0}, {"chunk", c.chunk}});
    if (c.error.empty()) {
      ASSERT_FALSE(r.is_error()) << c.what << ": " << r.value().dump();
      // The reply is the upload's size after the piece, which here equals the decoded piece
      // because the upload was empty.
      EXPECT_EQ(r.value().get<std::uint64_t>(), from_base64(c.chunk)->size()) << c.what;
    } else {
      ASSERT_TRUE(r.is_error()) << c.what;
      EXPECT_EQ(message_of(r.value()), c.error) << c.what;
    }
  }
  // A malformed piece is refused before the library is looked at.
  Harness closed([](Builder& b) { b.open_eagerly = false; });
  // There is no upload "x" either, yet the error is about the piece, so decoding comes before the
  // lookup.
  EXPECT_EQ(message_of(closed.err("stage_append", {{"id", "x"}, {"offset", 0}, {"chunk", "YQ"}})),
            "invalid request: a staged piece isn't base64");
}

TEST(Uploads, PiecesComeInOrderAndAFinishedUploadStays) {
  Harness h;
  const std::string id = h.ok("stage_begin").get<std::string>();
  // Sixteen characters with two of padding decode to the ten bytes "abcdefghij".
  EXPECT_EQ(h.ok("stage_append", {{"id", id}, {"offset", 0}, {"chunk", "YWJjZGVmZ2hpag=="}}), 10);
  // The offset must equal the bytes already held, so a piece sent twice is refused and does not
  // overwrite the start.
  EXPECT_EQ(message_of(h.err("stage_append", {{"id", id}, {"offset", 0}, {"chunk", "YQ=="}})),
            "invalid request: staged upload " + id + " has 10 bytes, not 0");
  Json done = h.ok("stage_finish", {{"id", id}});
  EXPECT_EQ(done, Json({{"id", id}, {"hash", hash_of("abcdefghij")}, {"bytes", 10}}));
  EXPECT_EQ(slurp(h.root() / "staging" / "uploads" / id), "abcdefghij");
  // Once finished, the upload no longer takes pieces or a second finish, although its file is
  // still there for an import.
  EXPECT_EQ(code_of(h.err("stage_finish", {{"id", id}})), "not-found");
  EXPECT_EQ(code_of(h.err("stage_append", {{"id", id}, {"offset", 10}, {"chunk", ""}})),
            "not-found");
  // Aborting a finished upload succeeds but leaves the file, so a late abort cannot take away
  // bytes that an import is about to use.
  EXPECT_TRUE(h.ok("stage_abort", {{"id", id}}).is_null());
  EXPECT_TRUE(sfs::exists(h.root() / "staging" / "uploads" / id));
  // The id becomes a file name, so its form is checked: "../x" would lead out of the uploads
  // folder, and upper-case digits are refused too.
  for (const std::string bad : {"../x", "ABCDEF00-0000-4000-8000-000000000000"}) {
    EXPECT_EQ(message_of(h.err("stage_abort", {{"id", bad}})),
              "invalid request: staged upload id \"" + bad + "\"");
  }
}

// A large upload is finished with the pool's help (the command itself runs on that pool, which
// has two threads here): the same hash and bytes as the pieces sent.
TEST(Uploads, ALargeUploadIsFinishedBesideTheCommandsOwnThread) {
  Harness h;
  const std::string id = h.ok("stage_begin").get<std::string>();
  std::string sent;
  // Five pieces of 1 MiB, each at the largest size a single append takes, make 5,242,880 bytes.
  for (int piece = 0; piece < 5; ++piece) {
    std::vector<std::uint8_t> bytes(1'048'576);
    // The piece number and the shifted index make the pieces differ from one another, and
    // neighbouring 2048-byte stretches too, so joining or hashing them in the wrong order would
    // show.
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<std::uint8_t>((i * 31 + piece * 7) ^ (i >> 11));
    EXPECT_EQ(
        h.ok("stage_append", {{"id", id}, {"offset", sent.size()}, {"chunk", to_base64(bytes)}}),
        sent.size() + bytes.size());
    sent.append(bytes.begin(), bytes.end());
  }
  Json done = h.ok("stage_finish", {{"id", id}});
  // The size and the hash are compared with a copy kept by the test, which catches lost or
  // repeated bytes.
  EXPECT_EQ(done, Json({{"id", id}, {"hash", hash_of(sent)}, {"bytes", sent.size()}}));
  EXPECT_EQ(slurp(h.root() / "staging" / "uploads" / id), sent);
}

TEST(Uploads, AnUploadStopsAtFiveHundredAndTwelveMebibytes) {
  Harness h;
  const std::string id = h.ok("stage_begin").get<std::string>();
  // An upload still in progress is kept under its id with ".part" added. The test lengthens that
  // file directly, which spares it from sending 512 pieces.
  const auto part = h.root() / "staging" / "uploads" / (id + ".part");
  // A sparse part file one byte short of the limit.
  ASSERT_EQ(truncate(part.c_str(), 536'870'911), 0);
  // 536,870,911 + 1 = 536,870,912, so an upload of exactly the limit is accepted.
  EXPECT_EQ(h.ok("stage_append", {{"id", id}, {"offset", 536'870'911}, {"chunk", "YQ=="}}),
            536'870'912);
  EXPECT_EQ(
      message_of(h.err("stage_append", {{"id", id}, {"offset", 536'870'912}, {"chunk", "YQ=="}})),
      "too large: an upload over 536870912 bytes");
  // Going over the limit ends the upload: the part file is removed and the id is forgotten, so the
  // caller has to begin again.
  EXPECT_FALSE(sfs::exists(part));
  EXPECT_EQ(code_of(h.err("stage_append", {{"id", id}, {"offset", 0}, {"chunk", "YQ=="}})),
            "not-found");
}

TEST(Uploads, WholeUploadsTakeARawBodyOrAnArrayOfBytes) {
  Harness h;
  // The raw body travels beside the JSON arguments, which are empty here.
  Response raw = h.call("stage_bytes", Json::object(), Bytes{1, 2, 3});
  ASSERT_FALSE(raw.is_error());
  EXPECT_EQ(raw.value().at("bytes"), 3);
  EXPECT_EQ(raw.value().at("hash"), hash_of("\x01\x02\x03"));
  struct Case {
    Json args;
    std::string error;
  };
  // One element more than 1,048,576.
  Json big = Json::array();
  for (int i = 0; i < 1'048'577; ++i) big.push_back(0);
  // In the array form the arguments are themselves the bytes, so each element must be a whole
  // number from 0 to 255. An array over the limit gets its own message, which points to staging in
  // pieces.
  const Case cases[] = {
      {Json::array({1, 2, 3}), ""},
      {Json::array({256}), "invalid request: stage_bytes takes a binary body"},
      {Json::array({-1}), "invalid request: stage_bytes takes a binary body"},
      {Json::array({1.5}), "invalid request: stage_bytes takes a binary body"},
      {Json::object({{"bytes", "abc"}}), "invalid request: stage_bytes takes a binary body"},
      {big, "too large: a JSON byte array over 1048576 bytes; stage it in pieces"},
  };
  for (const auto& c : cases) {
    Response r = h.call("stage_bytes", c.args);
    if (c.error.empty()) {
      ASSERT_FALSE(r.is_error()) << r.value().dump();
      // Both forms must give the same hash for the same three bytes.
      EXPECT_EQ(r.value().at("hash"), hash_of("\x01\x02\x03"));
    } else {
      ASSERT_TRUE(r.is_error());
      EXPECT_EQ(message_of(r.value()), c.error);
    }
  }
}

TEST(Import, ATakenNameIsNumberedAndTheUploadIsUsedUp) {
  Harness h;
  h.register_sample_kind();
  // Spaces around the name are trimmed. That does not count as a rename, so renamedFrom is absent.
  Json first = h.import("  Kick  ", "one");
  EXPECT_EQ(first.at("asset").at("name"), "Kick");
  EXPECT_FALSE(first.contains("renamedFrom"));
  const std::string upload = h.stage("two");
  // The clash is found on the trimmed name: " Kick " becomes "Kick", which is taken, and so "Kick
  // 2".
  Json second = h.ok("import", {{"request", Harness::import_request(" Kick ", upload)}});
  EXPECT_EQ(second.at("asset").at("name"), "Kick 2");
  EXPECT_EQ(second.at("renamedFrom"), " Kick ");  // the name as it was sent
  // The second import consumed the upload. The name is taken as well, but numbering would settle
  // that, so the missing upload is what gets reported.
  Json again = h.err("import", {{"request", Harness::import_request("Kick", upload)}});
  EXPECT_EQ(message_of(again), "not found: staged upload " + upload);
  // With "refuse" a taken name is an error where the default would number it.
  Json refused = Harness::import_request("Kick", h.stage("three"));
  refused["onNameClash"] = "refuse";
  EXPECT_EQ(message_of(h.err("import", {{"request", refused}})), "name taken: Kick");
  // The kind must have been registered; the name "Hat" is free and the upload exists, so the kind
  // is the sole obstacle.
  Json unknown =
      h.err("import", {{"request", Harness::import_request("Hat", h.stage("x"), "hat")}});
  EXPECT_EQ(message_of(unknown), "unknown kind: hat");
}

TEST(Import, FileAndMoveMembersMeetTheScopeFirst) {
  Harness h;
  h.register_sample_kind();
  // Puts the project library folder in the scope for moves but not for copies, as the two results
  // below show.
  ASSERT_TRUE(add_project_library(h.app->context()));
  const auto inside = h.data() / "project-library" / "kick.wav";
  spit(inside, "kick");
  Json req = Harness::import_request("Kick", "unused");
  req["members"][0]["source"] = {{"file", inside.string()}};
  // The same file is out of scope as a copy source, because each kind of member is checked against
  // its own list.
  EXPECT_EQ(code_of(h.err("import", {{"request", req}})), "out-of-scope");
  req["members"][0]["source"] = {{"move", inside.string()}};
  // The move passes the scope and is then refused by the library. The message holds the canonical
  // path, which shows that the request's path had been replaced by its real form by then.
  EXPECT_EQ(message_of(h.err("import", {{"request", req}})),
            "invalid request: \"" + sfs::canonical(inside).string() +
                "\": only a binned app item or a legacy entry can move a file");
}

TEST(Assets, ListingFiltersSortsAndPages) {
  Harness h;
  // Names must be case-sensitive here, or "Kick" would clash with "kick" and be numbered.
  h.register_sample_kind({{"caseInsensitiveNames", false}});
  for (const char* name : {"Snare", "kick", "Kick", "Hat"}) {
    h.import(name, name);
    // Separate creation times give the sort by "created" one possible order: Snare, kick, Kick,
    // Hat.
    h.clock.advance(1);
  }
  // Returns the names on the page followed by the total, so one comparison covers both.
  auto names = [&](Json query) {
    Json page = h.ok("list_assets", {{"query", query}});
    std::vector<std::string> out;
    for (const auto& a : page.at("items")) out.push_back(a.at("name"));
    out.push_back("total " + std::to_string(page.at("total").get<int>()));
    return out;
  };
  using V = std::vector<std::string>;
  // Kick and kick fold alike: their order is by id, between Hat and Snare.
  V all = names(Json::object());
  // Four names and the total.
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0], "Hat");
  EXPECT_EQ(all[3], "Snare");
  Json page = h.ok("list_assets", {{"query", Json::object()}});
  EXPECT_EQ(page.begin().key(), "items");
  EXPECT_EQ(page.at("total"), 4);
  // The search ignores case, so "KI" finds both "kick" and "Kick".
  EXPECT_EQ(names({{"search", "KI"}}).back(), "total 2");
  // The newest two come first. The total still counts the four matches and not the two on the
  // page.
  EXPECT_EQ(names({{"sort", "created"}, {"descending", true}, {"limit", 2}}),
            (V{"Hat", "Kick", "total 4"}));
  // Skipping three of four in ascending order leaves Hat; a null limit does not cut the page.
  EXPECT_EQ(names({{"sort", "created"}, {"offset", 3}, {"limit", nullptr}}), (V{"Hat", "total 4"}));
  // A kind that no asset has gives an empty page and not an error.
  EXPECT_EQ(names({{"kind", "Sample"}}), (V{"total 0"}));
  // A limit of 0 returns no items but still counts them, so a caller can ask for the total alone.
  EXPECT_EQ(names({{"limit", 0}}), (V{"total 4"}));
  // A key given as null reads as left out.
  EXPECT_EQ(names({{"descending", nullptr}, {"sort", nullptr}, {"offset", nullptr}}).back(),
            "total 4");
  for (const Json& bad : {Json{{"sort", "size"}}, Json{{"descending", "yes"}}, Json{{"offset", -1}},
                          Json{{"kind", 3}}}) {
    Json e = h.err("list_assets", {{"query", bad}});
    // Arguments of the wrong type or with an unknown word fail as a plain string, unlike library
    // errors, which are objects with a code.
    EXPECT_TRUE(e.is_string()) << bad;
  }
}

TEST(Assets, LookupRenameUpdateAndDelete) {
  Harness h;
  h.register_sample_kind();
  const std::string id = h.import("Kick", "k").at("asset").at("id");
  h.import("Snare", "s");
  EXPECT_EQ(h.ok("get_asset", {{"id", id}}).at("name"), "Kick");
  // Ids are compared exactly: the same id in capitals is not found, and the message repeats it as
  // sent.
  std::string upper = id;
  for (auto& ch : upper) ch = static_cast<char>(toupper(ch));
  EXPECT_EQ(message_of(h.err("get_asset", {{"id", upper}})), "not found: asset " + upper);

  // "Snare" belongs to the other asset, so this one becomes "Snare 2". A null onNameClash means
  // the default, which is numbering.
  Json renamed = h.ok("rename_asset", {{"id", id}, {"name", "Snare"}, {"onNameClash", nullptr}});
  EXPECT_EQ(renamed.at("asset").at("name"), "Snare 2");
  EXPECT_EQ(renamed.at("renamedFrom"), "Snare");
  EXPECT_EQ(
      code_of(h.err("rename_asset", {{"id", id}, {"name", "Snare"}, {"onNameClash", "refuse"}})),
      "name-taken");
  // An unknown policy word fails while the arguments are read, hence the plain string.
  EXPECT_TRUE(
      h.err("rename_asset", {{"id", id}, {"name", "x"}, {"onNameClash", "nope"}}).is_string());

  // Moves the clock off the import time, so the updatedAt check below cannot pass on an old value.
  h.clock.advance(5);
  Json updated =
      h.ok("update_asset", {{"id", id}, {"update", {{"tags", {"drums"}}, {"metadata", nullptr}}}});
  EXPECT_EQ(updated.at("tags"), Json::array({"drums"}));
  EXPECT_EQ(updated.at("updatedAt"), h.clock.now());
  // Metadata is kept as given, its keys in the caller's order, also after the next open.
  Json metadata = Json::parse(R"({"zone":{"b":2,"a":1},"bpm":120})");
  h.ok("update_asset", {{"id", id}, {"update", {{"metadata", metadata}}}});
  EXPECT_EQ(h.ok("get_asset", {{"id", id}}).at("metadata").dump(), metadata.dump());
  // The stored record is read directly, because a reply could be in order while the file is not.
  // Sorted keys would put "bpm" before "zone".
  const std::string stored = slurp(h.root() / "assets" / (id + ".json"));
  EXPECT_LT(stored.find("\"zone\""), stored.find("\"bpm\""));
  EXPECT_TRUE(
      h.err("update_asset", {{"id", id}, {"update", {{"completeness", "done"}}}}).is_string());

  // Deleting returns the bin entry, which carries the asset and the token that undoes the
  // deletion.
  Json entry = h.ok("delete_asset", {{"id", id}});
  EXPECT_EQ(entry.at("type"), "library");
  EXPECT_EQ(entry.at("asset").at("id"), id);
  EXPECT_EQ(entry.at("useGeneration"), 0);
  // 2,592,000,000 milliseconds are 30 days of 86,400,000 each.
  EXPECT_EQ(entry.at("expiresAt").get<std::uint64_t>() - entry.at("deletedAt").get<std::uint64_t>(),
            2'592'000'000u);
  // The length of a UUID in text form with its hyphens.
  EXPECT_EQ(entry.at("undoToken").get<std::string>().size(), 36u);
  EXPECT_EQ(std::prev(entry.end()).key(), "undoToken");
  EXPECT_EQ(code_of(h.err("get_asset", {{"id", id}})), "not-found");
  EXPECT_EQ(h.state().undo().size(), 1u);
  EXPECT_EQ(message_of(h.err("delete_asset", {{"id", id}})), "not found: asset " + id);
  EXPECT_EQ(h.state().undo().size(), 1u);  // no token for a failed deletion
}

TEST(Objects, ReadsGiveTheStoredBytesChecked) {
  Harness h;
  h.register_sample_kind();
  std::string bytes(3000, '\0');
  // Steps of 7 run through all 256 byte values, zero and invalid UTF-8 included, so treating the
  // object as text would damage it visibly.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  Json asset = h.import("Kick", bytes).at("asset");
  const std::string hash = asset.at("members")[0].at("hash");
  Response whole = h.call("read_object", {{"hash", hash}});
  // A whole read answers with raw bytes; the chunked read below wraps its bytes in JSON as base64.
  ASSERT_TRUE(whole.is_bytes());
  EXPECT_EQ(std::string(whole.data().begin(), whole.data().end()), bytes);

  // The length is cut to what is left: 3000 - 2998 = 2 bytes, however many were asked for.
  Json piece = h.ok("read_object_chunk", {{"hash", hash}, {"offset", 2998}, {"len", 5'000'000}});
  EXPECT_EQ(piece,
            Json({{"data", to_base64(std::vector<std::uint8_t>(bytes.end() - 2, bytes.end()))},
                  {"total", 3000}}));
  // An offset equal to the size is valid and gives no data, so a reader can go on until it gets an
  // empty piece. One byte further is an error.
  EXPECT_EQ(h.ok("read_object_chunk", {{"hash", hash}, {"offset", 3000}, {"len", 10}}).at("data"),
            "");
  EXPECT_EQ(message_of(h.err("read_object_chunk", {{"hash", hash}, {"offset", 3001}, {"len", 1}})),
            "invalid request: offset 3001 is past the end of object " + hash + " (3000 bytes)");
  std::string upper = hash;
  // Starts after the seven characters of "sha256:", so only the hex digits change. Capitals are
  // refused as invalid and are not folded.
  for (std::size_t i = 7; i < upper.size(); ++i) upper[i] = static_cast<char>(toupper(upper[i]));
  EXPECT_EQ(code_of(h.err("read_object", {{"hash", upper}})), "invalid");

  // A damaged object is refused whole, and in pieces only from the start.
  const auto object = h.root() / "objects" / "sha256" / hash.substr(7, 2) / hash.substr(7);
  // The owner's write permission is added so that the test can overwrite the stored file.
  sfs::permissions(object, sfs::perms::owner_write, sfs::perm_options::add);
  // The same length as before, so the damage shows in the hash and not in the size.
  spit(object, std::string(3000, 'x'));
  EXPECT_EQ(code_of(h.err("read_object", {{"hash", hash}})), "hash-mismatch");
  EXPECT_EQ(code_of(h.err("read_object_chunk", {{"hash", hash}, {"offset", 0}, {"len", 4}})),
            "hash-mismatch");
  // A piece from a later offset is given without hashing the object, so a reader that starts in
  // the middle gets the damaged bytes.
  EXPECT_FALSE(h.call("read_object_chunk", {{"hash", hash}, {"offset", 4}, {"len", 4}}).is_error());
  // A failed check reports the damage and leaves the file in place.
  EXPECT_TRUE(sfs::exists(object));
}

// A whole read of an object past the limit is refused before anything is allocated for it; the
// library serves the next command, and the object is still read in chunks.
TEST(Objects, AHugeObjectIsReadInChunksOnly) {
  Harness h;
  // The object is placed on disk by hand under a made-up hash; its folder "aa" is the first two
  // hex digits.
  const std::string hex(64, 'a');
  const std::string hash = "sha256:" + hex;
  const auto object = h.root() / "objects" / "sha256" / "aa" / hex;
  sfs::create_directories(object.parent_path());
  spit(object, "");
  sfs::resize_file(object, std::uint64_t(1) << 40);  // sparse: 1 TiB of nothing
  // 1 << 40 is 1,099,511,627,776 bytes, far over the limit of 536,870,912 for a whole read.
  Json e = h.err("read_object", {{"hash", hash}});
  EXPECT_EQ(code_of(e), "too-large");
  EXPECT_EQ(message_of(e), "too large: object " + hash +
                               " is 1099511627776 bytes, over 536870912; read it in chunks");
  // The offset is not 0, so the hash check that goes with the start of an object, which would have
  // to read the whole TiB, does not run.
  Json piece = h.ok("read_object_chunk", {{"hash", hash}, {"offset", 1 << 20}, {"len", 4}});
  EXPECT_EQ(piece.at("total"), std::uint64_t(1) << 40);
  EXPECT_FALSE(h.call("status").is_error());
}

TEST(Export, DestinationsOutsideTheExportFoldersAreRefused) {
  Harness h;
  h.register_sample_kind();
  // The name holds two characters, ":" and "?", that the exported file name will replace.
  const std::string id = h.import("Kick: 01?", "k").at("asset").at("id");
  const auto dest = h.dir.path / "out";
  sfs::create_directories(dest);
  Json refused = h.err("export_asset", {{"id", id}, {"destDir", dest.string()}});
  // The folder exists but is not on the export list yet. The message gives the path as it was sent
  // and not its real form.
  EXPECT_EQ(message_of(refused), "path is outside the allowed folders: " + dest.string());
  // A relative path fails on its form, before the folders are considered.
  EXPECT_EQ(message_of(h.err("export_asset", {{"id", id}, {"destDir", "out"}})),
            "invalid path: out");

  ASSERT_TRUE(h.state().scope().add(FolderList::kExports, dest));
  Json first = h.ok("export_asset", {{"id", id}, {"destDir", dest.string()}});
  Json second = h.ok("export_asset", {{"id", id}, {"destDir", dest.string()}});
  // The reply uses the real path, which differs from dest when the temporary folder is reached
  // through a link.
  const std::string real = sfs::canonical(dest).string();
  // ":" and "?" each become "_", so "Kick: 01?" is written as "Kick_ 01_.wav".
  EXPECT_EQ(first, Json({{"files", {real + "/Kick_ 01_.wav"}}}));
  // The first export's file is still there, so the second is numbered and does not overwrite it.
  EXPECT_EQ(second, Json({{"files", {real + "/Kick_ 01_ 2.wav"}}}));
  EXPECT_EQ(code_of(h.err("export_asset",
                          {{"id", id}, {"destDir", dest.string()}, {"onNameClash", "refuse"}})),
            "name-taken");
}

TEST(Housekeeping, StatusGcKindsAndFreeSpace) {
  Harness h;
  Json status = h.ok("status");
  std::vector<std::string> keys;
  for (auto it = status.begin(); it != status.end(); ++it) keys.push_back(it.key());
  // Compares the order of the keys as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"libraryId", "recovered", "recoveryRequired", "corrupt",
                                            "pruned"}));
  EXPECT_EQ(status.at("pruned"), 0);
  // A new library has nothing to collect, and the counts are present as zeros.
  EXPECT_EQ(h.ok("gc"), Json({{"objectsRemoved", 0}, {"bytesFreed", 0}, {"stagingRemoved", 0}}));

  struct Kinds {
    Json kinds;
    std::string error;
  };
  // A null maxNameBytes reads as not given, while 0 is refused. In the last case the first kind is
  // valid and the second is not, which sets up the check after the loop.
  const Kinds kinds[] = {
      {Json::array(), ""},
      {Json::array({{{"id", "ep:sample"}, {"label", "Sample"}, {"maxNameBytes", nullptr}}}), ""},
      {Json::array({{{"id", "ep sample"}, {"label", "S"}}}),
       "invalid request: kind id \"ep sample\""},
      {Json::array(
           {{{"id", "a"}, {"label", "A"}}, {{"id", "b"}, {"label", "B"}, {"maxNameBytes", 0}}}),
       "invalid request: kind b has maxNameBytes 0"},
  };
  for (const auto& k : kinds) {
    Response r = h.call("register_kinds", {{"kinds", k.kinds}});
    if (k.error.empty())
      EXPECT_TRUE(!r.is_error() && r.value().is_null()) << r.value().dump();
    else
      EXPECT_EQ(message_of(r.value()), k.error);
  }
  // The refused call registered neither kind.
  EXPECT_EQ(
      code_of(h.err("import", {{"request", Harness::import_request("x", h.stage("x"), "a")}})),
      "unknown-kind");

  sfs::create_directories(h.data());
  library::testing::spit(h.data() / "file.txt", "x");
  // A link inside the data folder that leads out of it, for the "escape" case.
  sfs::create_directory_symlink("/", h.data() / "escape");
  struct Space {
    Json path;
    std::string error;
  };
  // Paths are taken relative to the data folder and need not exist: "new/folder/file.wav" is
  // accepted. "a/.." comes back to the folder and passes, "a/../../b" climbs one level above it
  // and does not. "escape" looks harmless as text and is refused because the link is followed.
  const Space spaces[] = {
      {nullptr, ""},
      {"", ""},
      {".", ""},
      {"a/..", ""},
      {"new/folder/file.wav", ""},
      {"file.txt", ""},
      {"..", "path is outside the allowed folders: .."},
      {"a/../../b", "path is outside the allowed folders: a/../../b"},
      {"/etc", "invalid path: /etc"},
      {"escape", "path is outside the allowed folders: escape"},
  };
  for (const auto& s : spaces) {
    Json args = Json::object();
    // A null in the table stands for leaving the argument out, not for sending null.
    if (!s.path.is_null()) args["path"] = s.path;
    Response r = h.call("free_space", args);
    if (s.error.empty()) {
      ASSERT_FALSE(r.is_error()) << s.path << ": " << r.value().dump();
      // The amounts depend on the machine, so the test compares them with each other and not with
      // fixed numbers.
      EXPECT_LE(r.value().at("freeBytes").get<std::uint64_t>(),
                r.value().at("totalBytes").get<std::uint64_t>());
    } else {
      EXPECT_EQ(message_of(r.value()), s.error) << s.path;
    }
  }
}

}  // namespace
}  // namespace kestrin::library_plugin
