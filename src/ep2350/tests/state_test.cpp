/*
 * Checks the saved state, one JSON object in ep2350-state.json, and the restore files kept under
 * ep2350-backups. State tests set or plant content, then compare the returned value or error with
 * the exact bytes on disk. The rule behind most of them is that a change either lands whole and
 * can be read back, or leaves the previous file as it was. Each test, and each case in a loop that
 * needs one, gets its own Mics, so no state or fault carries over.
 */
#include "src/ep2350/state.h"

#include <gtest/gtest.h>

#include "src/ep2350/tests/support.h"

namespace kestrin::ep2350 {
namespace {

namespace sfs = std::filesystem;
using testing::Mics;
using testing::slurp;
using testing::spit;

TEST(SavedState, StartsEmptyAndKeepsKeysInByteOrderAtEveryLevel) {
  Mics m;
  EXPECT_EQ(*state_load(*m.fs, m.data), Json::object());
  EXPECT_FALSE(sfs::exists(m.data));  // loading creates nothing

  // The keys are out of order both at the top and inside an object within an array, so sorting
  // only the outer level would fail.
  ASSERT_TRUE(state_set(*m.fs, m.data, "b", Json::parse(R"({"z":1,"a":[{"y":2,"x":3}]})")));
  ASSERT_TRUE(state_set(*m.fs, m.data, "a", Json(true)));
  // "B" is byte 0x42 and "a" is 0x61, so upper case comes first. The number is the largest
  // unsigned 64-bit value, which would lose digits if it passed through a double.
  ASSERT_TRUE(state_set(*m.fs, m.data, "B", Json(18446744073709551615ull)));
  EXPECT_EQ(slurp(m.data / "ep2350-state.json"),
            R"({"B":18446744073709551615,"a":true,"b":{"a":[{"x":3,"y":2}],"z":1}})");
  EXPECT_EQ(state_load(*m.fs, m.data)->dump(),
            R"({"B":18446744073709551615,"a":true,"b":{"a":[{"x":3,"y":2}],"z":1}})");
}

TEST(SavedState, OnlyNullOrNoValueRemovesAKey) {
  Mics m;
  // Values that many languages treat as false or empty are still values, and must be stored
  // instead of being taken for a removal.
  const std::vector<Json> kept = {false, 0, "", Json::array(), Json::object()};
  for (std::size_t i = 0; i < kept.size(); ++i)
    ASSERT_TRUE(state_set(*m.fs, m.data, "k" + std::to_string(i), kept[i]));
  EXPECT_EQ(slurp(m.data / "ep2350-state.json"), R"({"k0":false,"k1":0,"k2":"","k3":[],"k4":{}})");
  ASSERT_TRUE(state_set(*m.fs, m.data, "k0", Json(nullptr)));
  ASSERT_TRUE(state_set(*m.fs, m.data, "k1", std::nullopt));
  ASSERT_TRUE(state_set(*m.fs, m.data, "never-set", std::nullopt));  // rewrites, unchanged
  EXPECT_EQ(slurp(m.data / "ep2350-state.json"), R"({"k2":"","k3":[],"k4":{}})");
}

TEST(SavedState, ADamagedFileBlocksEveryChangeUntilRemoved) {
  // In turn: valid JSON that is not an object, a text cut short, a key given twice, and a byte
  // that is not valid UTF-8. Only the first parses, hence its different message.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[1,2]", "The saved EP-2350 state is not in the expected form"},
      {"{\"a\":", "The saved EP-2350 state could not be read: "},
      {"{\"a\":1,\"a\":2}", "The saved EP-2350 state could not be read: "},
      {"{\"a\":\"\xff\"}", "The saved EP-2350 state could not be read: "},
  };
  for (const auto& [text, message] : cases) {
    Mics m;
    spit(m.data / "ep2350-state.json", text);
    EXPECT_TRUE(state_load(*m.fs, m.data).error().starts_with(message)) << text;
    // A change reads the file first, so it fails with the same message and does not write over
    // content that someone may want to rescue.
    EXPECT_TRUE(state_set(*m.fs, m.data, "k", Json(1)).error().starts_with(message)) << text;
    EXPECT_EQ(slurp(m.data / "ep2350-state.json"), text);
  }
}

TEST(SavedState, ALeftoverTemporaryIsIgnoredAndReused) {
  Mics m;
  spit(m.data / "ep2350-state.json.tmp", "garbage");
  EXPECT_EQ(*state_load(*m.fs, m.data), Json::object());
  ASSERT_TRUE(state_set(*m.fs, m.data, "k", Json(1)));
  // Nothing of the leftover text may survive in the saved file.
  EXPECT_EQ(slurp(m.data / "ep2350-state.json"), R"({"k":1})");
}

TEST(SavedState, AFailedWriteKeepsThePreviousFile) {
  // These are the steps of a save in order: create the temporary, write it, sync it, rename it
  // over the state file. Until the rename succeeds the old file is untouched, so a failure at any
  // of the four leaves k at 1.
  for (auto call : {fs::FaultFs::Call::kOpenCreate, fs::FaultFs::Call::kWrite,
                    fs::FaultFs::Call::kSync, fs::FaultFs::Call::kRename}) {
    Mics m;
    ASSERT_TRUE(state_set(*m.fs, m.data, "k", Json(1)));
    m.fs->fail_call(call, EIO);
    EXPECT_EQ(state_set(*m.fs, m.data, "k", Json(2)).error(),
              "Could not save: Input/output error (os error 5)")
        << fs::FaultFs::call_name(call);
    EXPECT_EQ(slurp(m.data / "ep2350-state.json"), R"({"k":1})");
  }
}

// The reader takes 128 levels; a value that would make the file unreadable is never written.
TEST(SavedState, AValueTooDeepToReadBackIsRefused) {
  Mics m;
  Json deep = 1;
  // The object that holds the key counts as a level too. 128 arrays inside it make 129 and are
  // refused, while deep[0] has 127 arrays, which makes exactly 128 and is accepted below.
  for (int i = 0; i < 128; ++i) deep = Json::array({deep});
  EXPECT_EQ(state_set(*m.fs, m.data, "k", deep).error(),
            "Could not save: recursion limit exceeded");
  EXPECT_FALSE(sfs::exists(m.data / "ep2350-state.json"));
  ASSERT_TRUE(state_set(*m.fs, m.data, "k", deep[0]));
  EXPECT_TRUE(state_load(*m.fs, m.data));
}

// The whole state is bounded as its depth is: a change that would make the file larger than
// the reader takes is refused, so no call can leave a file that blocks every later one.
TEST(SavedState, AStateTooLargeToReadBackIsRefused) {
  Mics m;
  const std::string mib(1 << 20, 'x');
  // Fifteen values of 1 MiB stay under the limit of 16 MiB, keys and quotes included. Two more
  // would make 17, so that change is refused. Dropping k0 leaves 14, and one more then fits.
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(state_set(*m.fs, m.data, "k" + std::to_string(i), mib));
  const std::string before = slurp(m.data / "ep2350-state.json");
  EXPECT_EQ(state_set(*m.fs, m.data, "k15", mib + mib).error(),
            "Could not save: the saved state would be larger than 16777216 bytes");
  EXPECT_EQ(slurp(m.data / "ep2350-state.json"), before);
  EXPECT_TRUE(state_load(*m.fs, m.data));
  ASSERT_TRUE(state_set(*m.fs, m.data, "k0", std::nullopt));  // and room again
  ASSERT_TRUE(state_set(*m.fs, m.data, "k15", mib));
}

// A file too large to read (left by an older version, or put there by hand) is moved aside and
// the page starts again, rather than failing every load and change for good.
TEST(SavedState, AFileTooLargeToReadIsSetAside) {
  Mics m;
  // 17 MiB of text is past the 16 MiB the reader takes.
  const std::string huge = "{\"k\":\"" + std::string(17 << 20, 'x') + "\"}";
  spit(m.data / "ep2350-state.json", huge);
  EXPECT_EQ(*state_load(*m.fs, m.data), Json::object());
  EXPECT_FALSE(sfs::exists(m.data / "ep2350-state.json"));
  EXPECT_EQ(sfs::file_size(m.data / "ep2350-state.json.oversized"), huge.size());
  ASSERT_TRUE(state_set(*m.fs, m.data, "k", Json(1)));
  // Plant the large file again while the earlier one is still set aside. This time a change meets
  // it first, without a load before it, and must also get past it.
  spit(m.data / "ep2350-state.json", huge);
  ASSERT_TRUE(state_set(*m.fs, m.data, "k", Json(2)));
  EXPECT_EQ(slurp(m.data / "ep2350-state.json"), R"({"k":2})");
}

TEST(RestoreFiles, NamesAreAStemAndOneOfThreeEndings) {
  // The last name has a stem of 80 characters, the longest allowed; the bad list repeats it with
  // 81. An empty stem, upper case, a slash or a dot in the stem also fail, as does an ending other
  // than -a, -b or -kept.
  for (const std::string& ok : std::vector<std::string>{
           "usb-ep2350-0042-a.json", "x-b.json", "9-kept.json", std::string(80, 'a') + "-a.json"})
    EXPECT_TRUE(is_restore_file_name(ok)) << ok;
  for (const std::string& bad : std::vector<std::string>{
           "-a.json", "-kept.json", "Upper-a.json", "a/b-a.json", "a.b-a.json", "x-c.json",
           "x.json", "x-a.json.tmp", "x", std::string(81, 'a') + "-a.json"})
    EXPECT_FALSE(is_restore_file_name(bad)) << bad;
}

TEST(RestoreFiles, AreWrittenInPlaceAndReplaced) {
  Mics m;
  EXPECT_EQ(write_restore_file(*m.fs, m.data, "../x-a.json", "x").error(),
            "Not a restore point file name");
  ASSERT_TRUE(write_restore_file(*m.fs, m.data, "mic-a.json", "first"));
  // The second text is shorter on purpose: writing over the first without cutting it off would
  // leave "2ndst".
  ASSERT_TRUE(write_restore_file(*m.fs, m.data, "mic-a.json", "2nd"));
  EXPECT_EQ(slurp(m.data / "ep2350-backups/mic-a.json"), "2nd");
  ASSERT_TRUE(write_restore_file(*m.fs, m.data, "mic-a.json", ""));
  EXPECT_EQ(slurp(m.data / "ep2350-backups/mic-a.json"), "");
  // A failed sync must reach the caller, even though the bytes may already have been written.
  m.fs->fail_call(fs::FaultFs::Call::kSync, EIO);
  EXPECT_EQ(write_restore_file(*m.fs, m.data, "mic-b.json", "x").error(),
            "Input/output error (os error 5)");
  EXPECT_EQ(write_restore_file(*m.fs, "", "mic-b.json", "x").error(),
            "Could not resolve the app data directory: no home folder was found");
}

}  // namespace
}  // namespace kestrin::ep2350
