/*
 * Checks the full listing that inventory_dir makes of a volume, the digest taken over it, the name
 * rules for scripts and factory samples, and the JSON form. The walk runs on folders built on
 * disk, while the digest and JSON tests use hand-made Inventory values. Unlike the discovery scan,
 * which drops a volume over its limits, this walk returns an error that gives the reason.
 */
#include "src/ep2350/inventory.h"

#include <gtest/gtest.h>

#include "platform/core/strict_json.h"
#include "src/ep2350/paths.h"
#include "src/ep2350/tests/support.h"

namespace kestrin::ep2350 {
namespace {

namespace sfs = std::filesystem;
using testing::Mics;

TEST(Inventory, AnEmptyVolumeHasTheDigestOfNothing) {
  Mics m;
  auto inv = inventory_dir(*m.fs, m.folder("V"));
  ASSERT_TRUE(inv);
  EXPECT_TRUE(inv->files.empty() && inv->dirs.empty());
  EXPECT_EQ(digest(*inv), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Inventory, ListsFilesAndFoldersSortedWithCaseFoldedAndSkipsHiddenAndSystemNames) {
  Mics m;
  auto root = m.folder("V", {{"config.json", "{}"},
                             {"C.wav", "c"},
                             {"b.wav", "b"},
                             {"A.wav", "a"},
                             {"Samples/kick.wav", "k"},
                             {".Spotlight-V100/store", "x"},
                             {"$recycle.bin/y", "y"},
                             {"System Volume Information/z", "z"}});
  // An empty folder has no file path to reveal it, yet it must be listed in dirs.
  sfs::create_directories(root / "empty");
  auto inv = inventory_dir(*m.fs, root);
  ASSERT_TRUE(inv) << inv.error();
  std::vector<std::string> paths;
  for (const auto& f : inv->files) paths.push_back(f.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"A.wav", "b.wav", "C.wav", "config.json",
                                             "Samples/kick.wav"}));
  EXPECT_EQ(inv->dirs, (std::vector<std::string>{"empty", "Samples"}));
  EXPECT_EQ(inv->files[0].sha256, sha256_hex("a"));
  EXPECT_EQ(inv->files[0].size, 1u);
}

TEST(Inventory, RefusesWhatTheMicCouldNotHold) {
  struct Case {
    std::string what;
    std::function<void(Mics&, const sfs::path&)> make;
    std::string message;  // empty: the walk succeeds
  };
  auto files = [](int n) {
    return [n](Mics&, const sfs::path& root) {
      for (int i = 0; i < n; ++i) testing::spit(root / ("f" + std::to_string(i)), "");
    };
  };
  auto nest = [](int depth) {
    return [depth](Mics&, const sfs::path& root) {
      sfs::path p = root;
      for (int i = 0; i < depth; ++i) p /= "d";
      sfs::create_directories(p);
    };
  };
  // Splits n bytes over two files, 2 in a.wav and n - 2 in b.wav, so the limit is tested on the
  // sum. n must be at least 2.
  auto bytes = [](std::uint64_t n) {
    return [n](Mics&, const sfs::path& root) {
      testing::spit(root / "a.wav", "12");
      testing::spit(root / "b.wav", "");
      sfs::resize_file(root / "b.wav", n - 2);
    };
  };
  // Each numeric limit is tried at its last allowed value and one past it, such as 512 and 513
  // entries or 8 and 9 nested folders. A link is an error instead of being skipped, and its path
  // is given relative to the root.
  const std::vector<Case> cases = {
      {"512 entries", files(512), ""},
      {"513 entries", files(513), "the volume holds more entries than the mic can"},
      {"8 segments", nest(8), ""},
      {"9 segments", nest(9), "the volume is nested deeper than the mic allows"},
      {"8 MiB", bytes(kMaxVolumeBytes), ""},
      {"8 MiB + 1", bytes(kMaxVolumeBytes + 1), "the volume holds more data than the mic can"},
      {"a link",
       [](Mics& m, const sfs::path& root) {
         sfs::create_directories(root / "s");
         sfs::create_symlink(m.t.path, root / "s/away");
       },
       "'s/away' is a link, which the mic's disk cannot hold"},
  };
  for (const auto& c : cases) {
    Mics m;
    auto root = m.folder("V");
    c.make(m, root);
    auto inv = inventory_dir(*m.fs, root);
    if (c.message.empty()) {
      EXPECT_TRUE(inv) << c.what << ": " << inv.error();
    } else {
      ASSERT_FALSE(inv) << c.what;
      EXPECT_EQ(inv.error(), c.message) << c.what;
    }
  }
}

TEST(Inventory, AnUnlistableRootNamesTheFullPath) {
  Mics m;
  auto inv = inventory_dir(*m.fs, m.media / "gone");
  ASSERT_FALSE(inv);
  EXPECT_EQ(inv.error(), "Could not list '" + (m.media / "gone").string() +
                             "': No such file or directory (os error 2)");
}

TEST(Digest, FoldsLetterCaseAndCountsFolders) {
  Inventory a{{{"Kick.wav", sha256_hex("k"), 1}}, {"Samples"}};
  Inventory b{{{"kick.WAV", sha256_hex("k"), 99}}, {"samples"}};
  EXPECT_EQ(digest(a), digest(b));  // sizes are not part of it
  Inventory c = a;
  c.dirs = {"Other"};
  EXPECT_NE(digest(a), digest(c));
  // These two pin the hashed text: a folder gives d:, its folded path and a newline; a file gives
  // f:, its folded path, a colon, its content hash and a newline.
  EXPECT_EQ(digest(Inventory{{}, {"d"}}), sha256_hex("d:d\n"));
  EXPECT_EQ(digest(Inventory{{{"F", "ab", 1}}, {}}), sha256_hex("f:f:ab\n"));
}

TEST(Classify, ScriptsAndFactorySamples) {
  for (std::string s : {"Boot.PY", "lib/util.py"}) EXPECT_TRUE(is_script(s)) << s;
  for (std::string s : {"py", "script.pyc", ".p"}) EXPECT_FALSE(is_script(s)) << s;
  // Letter case is ignored, but the underscore, the exact .wav ending and a place at the top level
  // are required, and 0 and 5 are outside the accepted digits.
  EXPECT_TRUE(is_factory_sample("3_.WAV"));
  for (std::string s : {"3.wav", "5_.wav", "s/1_.wav", "1_.wave", "0_.wav"})
    EXPECT_FALSE(is_factory_sample(s)) << s;
}

TEST(Inventory, FileFindsTheTopLevelConfigInAnyCase) {
  // sub/config.json comes first to show that the whole path is compared, not just its last
  // component.
  Inventory inv{{{"sub/config.json", "a", 1}, {"CONFIG.JSON", "b", 2}}, {"sub"}};
  ASSERT_NE(inv.file("config.json"), nullptr);
  EXPECT_EQ(inv.file("config.json")->sha256, "b");
  EXPECT_EQ(Inventory{}.file("config.json"), nullptr);
}

TEST(Inventory, JsonFormRoundTripsAndNeedsEveryKey) {
  // The size is the largest 64-bit unsigned value, which a double cannot hold exactly, so it must
  // pass through JSON as an integer.
  Inventory inv{{{"a.wav", "00", 18446744073709551615ull}}, {"d"}};
  const auto text = to_json(inv).dump();
  EXPECT_EQ(
      text,
      R"({"files":[{"path":"a.wav","size":18446744073709551615,"sha256":"00"}],"dirs":["d"]})");
  auto back = inventory_from_json(*parse_strict_json(text));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, inv);
  // dirs is missing as well, but files are read first, so the error names sha256. An unknown key,
  // as in the last check, is ignored.
  auto missing = inventory_from_json(*parse_strict_json(R"({"files":[{"path":"a","size":1}]})"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `sha256`");
  EXPECT_TRUE(inventory_from_json(*parse_strict_json(R"({"files":[],"dirs":[],"extra":1})")));
}

}  // namespace
}  // namespace kestrin::ep2350
