/*
 * Pins down how names, member paths, locators, hash texts and record ids are checked and
 * rewritten, mostly through tables of inputs and exact results. Clash handling builds on the
 * simpler steps: a name is folded to compare it with those in use, and a clash is either refused
 * or solved by the first free number from 2, within the kind's byte limit. The last tests open a
 * library in a temporary folder to cover kind registration and the shortening of full paths. Error
 * texts are compared word for word, so a change of wording in the library has to be made here too.
 */
#include <gtest/gtest.h>

#include "tests/support.h"

namespace kestrin::library {
namespace {

using namespace testing;

TEST(Names, QuotedForm) {
  const std::pair<std::string, std::string> cases[] = {
      {"Kick", "\"Kick\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"t\tr\rn\n", "\"t\\tr\\rn\\n\""},
      {std::string("nul\0x", 5), "\"nul\\0x\""},
      {"\x1f\x7f", "\"\\u{1f}\\u{7f}\""},
      {"Cafe\xcc\x81", "\"Cafe\\u{301}\""},  // a combining mark alone
      {"a\xc2\xa0"
       "b",
       "\"a\\u{a0}b\""},  // no-break space is not printable
      {"Café 😀 ' ok", "\"Café 😀 ' ok\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(quoted_form(in), out) << in;
}

TEST(Names, FoldComposesAndLowers) {
  EXPECT_EQ(fold("Cafe\xcc\x81", false), "Café");
  EXPECT_EQ(fold("KICK", true), "kick");
  EXPECT_EQ(fold("KICK", false), "KICK");
  EXPECT_EQ(fold("ΟΔΟΣ", true), "οδος");  // final sigma
  // Lower-casing leaves ß alone, where full case folding would give ss, so Straße and Strasse stay
  // different names.
  EXPECT_EQ(fold("Straße", true), "straße");
  EXPECT_EQ(fold("CAFE\xcc\x81", true), fold("café", true));
}

TEST(Names, ValidateCleansAndChecks) {
  struct Case {
    std::string in;
    std::optional<std::uint32_t> max;
    std::string out;  // cleaned name, or the error message
    bool ok;
  };
  // Spaces and a byte order mark are trimmed from the ends, while inner double spaces stay. The
  // limit counts UTF-8 bytes and is inclusive: Café takes 5 because é needs two, so it fails at 4
  // where Cafe fits. a/bcdef breaks both rules and reports the slash, so characters are checked
  // before length.
  const Case cases[] = {
      {"  Kick \xef\xbb\xbf", {}, "Kick", true},
      {"Cafe\xcc\x81", {}, "Café", true},
      {"Big  Kick", {}, "Big  Kick", true},
      {"   ", {}, "invalid name: the name is empty", false},
      {"a/b", {}, "invalid name: \"a/b\" has a slash or a control character", false},
      {"a\\b", {}, "invalid name: \"a\\\\b\" has a slash or a control character", false},
      {"a\tb", {}, "invalid name: \"a\\tb\" has a slash or a control character", false},
      {"Café", 4, "invalid name: \"Café\" is longer than 4 bytes", false},
      {"Cafe", 4, "Cafe", true},
      {"a/bcdef", 2, "invalid name: \"a/bcdef\" has a slash or a control character", false},
  };
  for (const auto& c : cases) {
    auto r = validate_name(c.in, c.max);
    if (c.ok) {
      ASSERT_TRUE(r) << c.in;
      EXPECT_EQ(*r, c.out);
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().message(), c.out);
    }
  }
}

TEST(Names, MemberPaths) {
  // The drive form c:x is refused for the same reason as a leading slash. A trailing slash counts
  // as an empty last segment, and the rule on final spaces and full stops holds for segments
  // before the last too.
  const std::pair<const char*, const char*> bad[] = {
      {"", "empty"},
      {"/a", "must be relative with forward slashes"},
      {"a\\b", "must be relative with forward slashes"},
      {"c:x", "must be relative with forward slashes"},
      {"a\x01", "control character"},
      {"a//b", "empty, `.` or `..` segment"},
      {"a/./b", "empty, `.` or `..` segment"},
      {"a/../b", "empty, `.` or `..` segment"},
      {"a/", "empty, `.` or `..` segment"},
      {"a /b", "a segment ends with a space or a full stop"},
      {"a./b", "a segment ends with a space or a full stop"},
  };
  for (const auto& [path, reason] : bad) {
    auto r = validate_member_path(path);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().message(),
              "invalid path: " + quoted_form(path) + ": " + std::string(reason));
  }
  for (const char* good : {"Folder/kick.wav", ".hidden", "a b/c"})
    EXPECT_TRUE(validate_member_path(good)) << good;
}

TEST(Names, Numbering) {
  EXPECT_EQ(numbered("Kick", "", 2, {}), "Kick 2");
  EXPECT_EQ(numbered("kick", ".wav", 12, {}), "kick 12.wav");
  // The suffix " 2" takes 2 of the 8 bytes and leaves 6 for the stem, "Snare ". Its trailing space
  // is dropped, which avoids a double space before the number.
  EXPECT_EQ(numbered("Snare drum", "", 2, 8), "Snare 2");
  EXPECT_EQ(numbered("Café", "", 2, 5), "Caf 2");  // the cut never splits a character
  // With no room for the stem the bare suffix comes back; clash resolution below treats that as no
  // usable name.
  EXPECT_EQ(numbered("Kick", "", 2, 2), " 2");
}

// With ci set, names that differ just in case clash. An absent max means no byte limit.
KindRegistration kind(bool ci = true, Relocation r = Relocation::kKeepBoth,
                      std::optional<std::uint32_t> max = {}) {
  return KindRegistration{"sample", "Sample", r, max, ci, false};
}

TEST(Names, ClashResolution) {
  struct Case {
    KindRegistration kind;
    std::vector<std::string> taken;  // already folded the kind's way
    OnNameClash on;
    std::string name;
    std::string expect;  // result, or "!" + error message
    bool numbered;
  };
  // The first free number wins, so with kick and kick 3 in use the result is Kick 2. The kind's
  // rule numbers a clash for kKeepBoth and refuses it for the other two relocations. In the last
  // case the limit of 2 bytes is used up by " 2" and leaves nothing for the stem, so the name is
  // refused.
  const Case cases[] = {
      {kind(), {}, OnNameClash::kKindRule, "Kick", "Kick", false},
      {kind(), {"kick"}, OnNameClash::kKindRule, "KICK", "KICK 2", true},
      {kind(false), {"kick"}, OnNameClash::kKindRule, "KICK", "KICK", false},
      {kind(), {"kick", "kick 2"}, OnNameClash::kKindRule, "Kick", "Kick 3", true},
      {kind(), {"kick", "kick 3"}, OnNameClash::kKindRule, "Kick", "Kick 2", true},
      {kind(), {"kick"}, OnNameClash::kRefuse, "Kick", "!name taken: Kick", false},
      {kind(true, Relocation::kNone),
       {"kick"},
       OnNameClash::kKindRule,
       "Kick",
       "!name taken: Kick",
       false},
      {kind(true, Relocation::kInPlaceShorter),
       {"kick"},
       OnNameClash::kKindRule,
       "Kick",
       "!name taken: Kick",
       false},
      {kind(true, Relocation::kKeepBoth, 2),
       {"k"},
       OnNameClash::kKindRule,
       "k",
       "!name taken: k",
       false},
  };
  for (const auto& c : cases) {
    NameSet in_use(c.taken.begin(), c.taken.end());
    auto r = resolve_name_clash(c.kind, c.name, c.on, in_use);
    // The mark is cut off before comparing, so no expected name may begin with "!".
    if (c.expect.starts_with("!")) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.expect.substr(1));
    } else {
      ASSERT_TRUE(r) << c.name;
      EXPECT_EQ(r->first, c.expect);
      EXPECT_EQ(r->second, c.numbered);
    }
  }
  // Precomposed and decomposed spellings always clash, whatever the case rule.
  NameSet in_use{fold("Café", false)};
  auto r = resolve_name_clash(kind(false), "Cafe\xcc\x81", OnNameClash::kKindRule, in_use);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->second);
}

TEST(Names, KeepBothLocator) {
  const auto k = kind();
  // The number goes between stem and extension of the last component, and the folder part stays as
  // it was.
  EXPECT_EQ(keep_both_locator("sounds/kick.pcm", k, {"sounds/kick.pcm", "sounds/kick 2.pcm"}),
            "sounds/kick 3.pcm");
  EXPECT_EQ(keep_both_locator("kick", k, {"kick", "kick 2"}), "kick 3");
  // A leading dot belongs to the name and starts no extension, so the number goes at the end.
  EXPECT_EQ(keep_both_locator(".pcm", k, {".pcm"}), ".pcm 2");
  // Counting starts at 2 even though the locator itself is not in the set. Candidates are folded
  // for the lookup, so "b 2" blocks "B 2", while the result keeps its capital.
  EXPECT_EQ(keep_both_locator("a\\B.wav", k, {"a\\b 2.wav"}), "a\\B 3.wav");
  EXPECT_EQ(keep_both_locator("dir/", k, {}), std::nullopt);
  EXPECT_EQ(keep_both_locator("kick.wav", kind(true, Relocation::kKeepBoth, 6), {}),
            std::nullopt);  // " 2.wav" leaves nothing of the stem
  // Numbers grow past the room for the stem: " 10.wav" is no candidate.
  NameSet taken{"kick.wav"};
  for (int n = 2; n <= 9; ++n) taken.insert("k " + std::to_string(n) + ".wav");
  // " 2.wav" takes 6 of the 7 bytes and leaves one for the stem, so the candidates are k 2.wav to
  // k 9.wav, and the loop above took them all.
  EXPECT_EQ(keep_both_locator("kick.wav", kind(true, Relocation::kKeepBoth, 7), taken),
            std::nullopt);
  taken.erase("k 7.wav");
  EXPECT_EQ(keep_both_locator("kick.wav", kind(true, Relocation::kKeepBoth, 7), taken), "k 7.wav");
}

TEST(Names, RelocationRules) {
  // Fixed names refuse a rename even to the same name.
  EXPECT_EQ(check_relocation(kind(true, Relocation::kNone), "Kick", "Kick").error().message(),
            "this kind cannot be renamed that way: Sample names are fixed");
  auto shorter = kind(true, Relocation::kInPlaceShorter);
  EXPECT_EQ(check_relocation(shorter, "Kick", "Kick1").error().message(),
            "this kind cannot be renamed that way: Sample names can only stay the same length "
            "or get shorter");
  EXPECT_TRUE(check_relocation(shorter, "Kick", "Kic"));
  EXPECT_TRUE(check_relocation(kind(), "Kick", "A much longer name"));
}

TEST(Names, HashTextAndRecordNames) {
  const std::string digits(64, 'a');
  EXPECT_EQ(*parse_hash("sha256:" + digits), digits);
  // Each text has one flaw: upper-case digits, 63 or 65 digits, no prefix at the full length of 7
  // + 64 = 71, or a g, which is no hex digit.
  for (const std::string& bad : {"sha256:" + std::string(64, 'A'), "sha256:" + std::string(63, 'a'),
                                 "sha256:" + std::string(65, 'a'), std::string(71, 'a'),
                                 "sha256:" + std::string(63, 'a') + "g"}) {
    auto r = parse_hash(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "invalid request: not a sha256 hash: " + bad);
  }
  EXPECT_EQ(record_file("0d5e8f52-13b4-4b9a-9c66-7d0f7e6a1b22"),
            "0d5e8f52-13b4-4b9a-9c66-7d0f7e6a1b22.json");
  // Ids become file names, so one spelling is accepted: lower case with hyphens and no braces. A
  // bad id throws, where parse_hash above returns an error.
  for (const char* bad :
       {"0D5E8F52-13B4-4B9A-9C66-7D0F7E6A1B22", "{0d5e8f52-13b4-4b9a-9c66-7d0f7e6a1b22}",
        "0d5e8f5213b44b9a9c667d0f7e6a1b22", "unassigned"}) {
    try {
      record_file(bad);
      ADD_FAILURE() << bad;
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kCorrupt);
      EXPECT_EQ(e.detail(), "record id " + quoted_form(bad) + " is not a UUID");
    }
  }
}

TEST(Names, HashingFilesInBlocks) {
  TempDir t;
  fs::PosixFs fs;
  spit(t.path / "empty", "");
  auto h = hash_file(fs, t.path / "empty");
  EXPECT_EQ(h.hex, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(h.bytes, 0u);
  // Two full blocks and 7 bytes make the reader carry its state across blocks and finish on a
  // partial one. The digest must match that of the same bytes hashed from memory.
  std::string big(kHashBlock * 2 + 7, 'a');
  spit(t.path / "big", big);
  EXPECT_EQ(hash_file(fs, t.path / "big").hex, hash_bytes(big));
  try {
    hash_file(fs, t.path / "missing");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_TRUE(e.is_io_not_found());
  }
}

TEST(Kinds, RegistrationIsAllOrNothing) {
  TempDir t;
  FakeClock clock;
  auto lib = must_open(t.path, test_options(clock));
  ASSERT_TRUE(lib->register_kinds({kind()}));
  // The first kind is valid, but the space in the second id fails the call, so "new" is not
  // registered either. Kinds from earlier calls stay.
  auto bad = lib->register_kinds({KindRegistration{"new", "New"}, KindRegistration{"a b", "AB"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid request: kind id \"a b\"");
  EXPECT_FALSE(lib->kind("new"));
  EXPECT_TRUE(lib->kind("sample"));
  // Zero is refused and does not mean "no limit"; leaving the value out does.
  auto zero = lib->register_kinds({KindRegistration{"z", "Z", Relocation::kKeepBoth, 0}});
  EXPECT_EQ(zero.error().message(), "invalid request: kind z has maxNameBytes 0");
  EXPECT_FALSE(lib->register_kinds({KindRegistration{"", "E"}}));
  EXPECT_FALSE(lib->register_kinds({KindRegistration{"a\x01", "C"}}));
  // A repeated id within one list is allowed, and the last one wins.
  ASSERT_TRUE(
      lib->register_kinds({KindRegistration{"d", "First"}, KindRegistration{"d", "Second"}}));
  EXPECT_EQ(lib->kind("d")->label, "Second");
  auto unknown = lib->kind("Sample");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "unknown kind: Sample");
}

TEST(Kinds, CleanLocatorKeepsNoFullPathOfTheUsersFolders) {
  TempDir t;
  FakeClock clock;
  auto lib = must_open(t.path / "lib", test_options(clock));
  spit(t.path / "Card" / "kick.wav", "x");
  EnvGuard home("HOME", "/Users/ann");
  EnvGuard profile("USERPROFILE", "/Users/ann");
  EXPECT_EQ(lib->clean_locator(std::nullopt), std::nullopt);
  EXPECT_EQ(lib->clean_locator("sounds/012.pcm"), "sounds/012.pcm");
  // An absolute path is cut to its last component if the file exists or if it lies under the home
  // folder. The missing file in /tmp meets neither condition and stays whole. /Users/ann2 shows
  // that the home folder is matched by whole components, not as a text prefix.
  EXPECT_EQ(lib->clean_locator((t.path / "Card" / "kick.wav").string()), "kick.wav");
  EXPECT_EQ(lib->clean_locator("/tmp/gone-kestrin.wav"), "/tmp/gone-kestrin.wav");
  EXPECT_EQ(lib->clean_locator("/Users/ann/Music/x.wav"), "x.wav");
  EXPECT_EQ(lib->clean_locator("/Users/ann2/x.wav"), "/Users/ann2/x.wav");
  // The last component, whatever trails it; none for the root or a path ending in "..".
  const std::pair<std::string, std::string> reduced[] = {
      {(t.path / "Card").string() + "/", "Card"},
      {(t.path / "Card").string() + "/.", "Card"},
      {(t.path / "Card").string() + "/./", "Card"},
      {"/Users/ann/Music/Kit/", "Kit"},
      {"/Users/ann/Music/..", ""},
      {"/", ""},
  };
  for (const auto& [locator, want] : reduced)
    EXPECT_EQ(lib->clean_locator(locator), want) << locator;
  // An empty locator stays an empty string and does not turn into nullopt.
  EXPECT_EQ(lib->clean_locator(""), "");
  ::setenv("HOME", "", 1);  // set but empty: no home folder, USERPROFILE is not consulted
  EXPECT_EQ(lib->clean_locator("/Users/ann/x.wav"), "/Users/ann/x.wav");  // empty HOME: none
}

}  // namespace
}  // namespace kestrin::library
