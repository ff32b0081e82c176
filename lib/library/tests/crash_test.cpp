#include <gtest/gtest.h>

#include "tests/crash_harness.h"

namespace kestrin::library {
namespace {

using namespace testing;

std::vector<AssetManifest> named(LibraryFixture& f, const std::string& name) {
  std::vector<AssetManifest> out;
  for (auto& a : f.lib->all_assets())
    if (a.name == name) out.push_back(a);
  return out;
}

// The import of `name` either happened whole (asset, committed op) or left no asset.
void check_import(LibraryFixture& f, const std::string& name, bool completed,
                  std::string_view content) {
  auto found = named(f, name);
  ASSERT_LE(found.size(), 1u);
  if (completed) {
    EXPECT_EQ(found.size(), 1u);
  }
  for (const auto& op : f.lib->journal_list(false)) {
    if (op.kind != OpKind::kImport) continue;
    const bool has_asset = op.asset_id && f.lib->get_asset(*op.asset_id);
    EXPECT_EQ(has_asset, op.state == OpState::kCommitted);
  }
  if (!found.empty()) {
    EXPECT_EQ(found[0].members.at(0).hash, sha256_text(content));
  }
}

TEST(Crash, ImportOfAStagedUpload) {
  auto upload = std::make_shared<std::string>();
  run_crash_flow(
      {"import staged", [=](LibraryFixture& f) { *upload = f.upload("kick drum bytes"); },
       [=](LibraryFixture& f) {
         (void)f.lib->import(f.request("Kick", {{MemberSource::staged(*upload), "kick.wav", "a"}}));
       },
       [](LibraryFixture& f, bool completed) {
         check_import(f, "Kick", completed, "kick drum bytes");
       }});
}

TEST(Crash, ImportOfContentAlreadyStored) {
  auto upload = std::make_shared<std::string>();
  run_crash_flow({"import dedupe",
                  [=](LibraryFixture& f) {
                    f.import_bytes("First", "shared bytes");
                    *upload = f.upload("shared bytes");
                  },
                  [=](LibraryFixture& f) {
                    (void)f.lib->import(
                        f.request("Second", {{MemberSource::staged(*upload), "s.wav", ""},
                                             {MemberSource::staged(*upload), "t.wav", ""}}));
                  },
                  [](LibraryFixture& f, bool completed) {
                    EXPECT_EQ(named(f, "First").size(), 1u);
                    check_import(f, "Second", completed, "shared bytes");
                  }});
}

TEST(Crash, ImportCopyingAnOutsideFile) {
  run_crash_flow(
      {"import file", [](LibraryFixture& f) { f.file("take.wav", "take one"); },
       [](LibraryFixture& f) {
         (void)f.lib->import(f.request(
             "Take", {{MemberSource::file((f.outside() / "take.wav").string()), "take.wav", ""}}));
       },
       [](LibraryFixture& f, bool completed) {
         check_import(f, "Take", completed, "take one");
         EXPECT_EQ(slurp(f.outside() / "take.wav"), "take one");  // a copy never moves
       }});
}

TEST(Crash, FinishingAnUpload) {
  auto id = std::make_shared<std::string>();
  run_crash_flow({"stage finish",
                  [=](LibraryFixture& f) {
                    *id = *f.lib->stage_begin();
                    const std::string piece = "0123456789";
                    (void)f.lib->stage_append(
                        *id, 0, {reinterpret_cast<const std::uint8_t*>(piece.data()), 10});
                  },
                  [=](LibraryFixture& f) { (void)f.lib->stage_finish(*id); },
                  [=](LibraryFixture& f, bool completed) {
                    const auto up = f.root() / "staging/uploads" / *id;
                    if (completed) {
                      EXPECT_EQ(slurp(up), "0123456789");
                    }
                  },
                  false});
}

}  // namespace
}  // namespace kestrin::library
