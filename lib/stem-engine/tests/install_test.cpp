/*
 * Exercises importing, replacing, recovering and deleting splitter packs in a models folder inside
 * a TempDir. InstallBench runs import_model, delete_model and full_model_status on the ordinary
 * file system, while FaultBench puts a FaultFs underneath that can fail one call, stop at a chosen
 * one or lose power. An import copies to a pending file, moves the old pack aside as a .bak, then
 * moves the new one in, and the tests check that the slot holds a whole pack whichever step
 * breaks. The state's jobs and installing flag keep imports and deletions from overlapping with
 * other work.
 */
#include "lib/stem-engine/install.h"

#include <algorithm>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "lib/stem-models/testing/packs.h"
#include "lib/stem-models/testing/test_catalogue.h"
#include "lib/stem-models/validation.h"
#include "platform/core/fs/fault_fs.h"
#include "platform/core/testing/log_capture.h"
#include "platform/core/testing/temp_dir.h"

namespace vantorel_stem_engine {
namespace {

namespace sm = vantorel_stem_models;
namespace stdfs = std::filesystem;
using kestrin::testing::names_in;
using kestrin::testing::slurp;

// File names of the two slots. The tests add .verified, .bak and .acceptance.json to them to name
// the files kept beside a pack.
constexpr char kFour[] = "ggml-model-htdemucs-4s-f16.bin";
constexpr char kSix[] = "ggml-model-htdemucs-6s-f16.bin";

struct InstallBench {
  kestrin::testing::TempDir dir;
  // Built from dir, so dir has to be declared first. The catalogue's sizes and hashes do not fit
  // the packs made by these tests, which therefore install as packs unknown to it.
  EngineContext c = EngineContext::with_backend(
      dir / "models", dir / "stems", dir / "inputs", nullptr, nullptr,
      sm::testing::test_catalogue({10, std::string(64, 'a')}, {10, std::string(64, 'b')},
                                  {10, std::string(64, 'c')}),
      kestrin::fs::posix_fs());
  stdfs::path source(const std::string& name, const sm::testing::Bytes& bytes) {
    const auto p = dir / name;
    sm::testing::write_file(p, bytes);
    return p;
  }
  // Returns a reference into the status passed in, so that status must outlive the result. An
  // unknown id throws, which GoogleTest reports as a failure of the test.
  const ModelInfo& info(const ModelStatus& s, const std::string& id) {
    for (const auto& m : s.models) {
      if (m.name == id) return m;
    }
    throw std::runtime_error(id);
  }
};

TEST(ModelImport, PacksGoToTheSlotOfTheirStemCount) {
  kestrin::testing::LogCapture log;
  InstallBench b;
  const auto four = sm::testing::pack(sm::kMagic4Stems);
  auto s = import_model(b.c, b.source("mine.bin", four));
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(b.info(*s, "htdemucs-4s").state, "present");
  // A pack outside the catalogue is still accepted and reported as present; the match is extra
  // information, not a condition.
  EXPECT_FALSE(b.info(*s, "htdemucs-4s").matches_catalogue);
  EXPECT_EQ(b.info(*s, "htdemucs-6s").state, "absent");
  EXPECT_EQ(names_in(b.c.models_dir),
            (std::vector<std::string>{kFour, std::string(kFour) + ".verified"}));
  EXPECT_EQ(log.messages(kestrin::log::Level::kInfo).back(),
            fmt::format("Stem separation model imported to the 4-stem ggml slot ('htdemucs-4s') "
                        "at '{}'",
                        (b.c.models_dir / kFour).string()));

  // A second 6-stem import replaces the first one, leaving no backup behind.
  ASSERT_TRUE(import_model(b.c, b.source("six.bin", sm::testing::pack(sm::kMagic6Stems))));
  auto other = sm::testing::pack(sm::kMagic6Stems);
  other.back() = 0x3d;  // the same layout, other weights
  s = import_model(b.c, b.source("six2.bin", other));
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(b.info(*s, "htdemucs-6s").state, "present");
  // The two packs differ in their last byte, so comparing contents proves that the second import
  // really replaced the first.
  EXPECT_EQ(slurp(b.c.models_dir / kSix), std::string(other.begin(), other.end()));
  EXPECT_FALSE(stdfs::exists(b.c.models_dir / (std::string(kSix) + ".bak")));
  EXPECT_FALSE(b.c.state->installing.load());
}

// Validation has to finish before the installed pack is touched. Both bad packs start with the
// right magic and hold readable records, so a check of the format alone would let them through.
TEST(ModelImport, APackTheLoaderWouldRefuseNeverReplacesAWorkingOne) {
  InstallBench b;
  const auto good = sm::testing::pack(sm::kMagic4Stems);
  ASSERT_TRUE(import_model(b.c, b.source("good.bin", good)));
  auto junk = good;
  sm::testing::put_tensor(junk, {3}, "not.a.tensor");  // well-formed records, but not the network's
  // The opposite fault to junk: one tensor that belongs, and none of the others the network needs.
  auto missing = sm::testing::Bytes{};
  sm::testing::put32(missing, sm::kMagic4Stems);
  sm::testing::put_tensor(missing, {2, 3}, "encoder.0.conv.weight");
  for (const auto& bytes : {junk, missing}) {
    auto r = import_model(b.c, b.source("bad.bin", bytes));
    ASSERT_FALSE(r);
    EXPECT_EQ(slurp(b.c.models_dir / kFour), std::string(good.begin(), good.end()));
    EXPECT_FALSE(stdfs::exists(b.c.models_dir / kPendingImportName));
  }
}

TEST(ModelImport, RefusalsLeaveNoPendingCopy) {
  InstallBench b;
  struct Case {
    const char* name;
    stdfs::path source;
    std::string text;
  };
  // The pending copy and the slot are both checked after a refusal, since a leftover copy would
  // take up space and a filled slot would look installed.
  const Case cases[] = {
      {"older format", b.source("old.bin", sm::testing::pack(sm::kMagicOlder)),
       "This splitter pack format isn't supported yet. I'm planning to add it."},
      {"not a pack", b.source("junk.bin", {1, 2, 3, 4, 5, 6, 7, 8}), sm::kNotAPackText},
      {"a folder", b.dir.path, "The selected file could not be read"},
      {"missing", b.dir / "none.bin", "The selected file could not be read"},
  };
  for (const auto& c : cases) {
    auto r = import_model(b.c, c.source);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.text) << c.name;
    EXPECT_FALSE(stdfs::exists(b.c.models_dir / kPendingImportName)) << c.name;
    EXPECT_FALSE(stdfs::exists(b.c.models_dir / kFour)) << c.name;
  }
  const auto good = b.source("good.bin", sm::testing::pack(sm::kMagic4Stems));
  // A default handle is enough, because an entry in jobs is what blocks the work, whatever its
  // contents.
  b.c.state->jobs.emplace("j", JobHandle{});
  EXPECT_EQ(import_model(b.c, good).error(),
            "Wait for the current separation to finish before adding a splitter pack.");
  EXPECT_EQ(delete_model(b.c, "htdemucs-4s").error(),
            "Wait for the current separation to finish before removing a splitter pack.");
  EXPECT_FALSE(b.c.state->installing.load());
  b.c.state->jobs.clear();
  // Plays the part of another import in progress. The refused calls must leave the flag set, as
  // clearing it would let a third one start alongside the first.
  b.c.state->installing = true;
  EXPECT_EQ(import_model(b.c, good).error(), "A splitter pack is already installing.");
  EXPECT_EQ(delete_model(b.c, "htdemucs-4s").error(), "A splitter pack is already installing.");
  EXPECT_TRUE(b.c.state->installing.load());
  EXPECT_FALSE(stdfs::exists(b.c.models_dir / kPendingImportName));
}

// A 4-stem pack installed and on stable storage, and another one to import over it, through a
// file system that fails or stops where a test says.
struct FaultBench {
  using Call = kestrin::fs::FaultFs::Call;
  kestrin::testing::TempDir dir;
  // Shared with the context, so a test can arm faults here after the context has been built on the
  // same object.
  std::shared_ptr<kestrin::fs::FaultFs> fs = std::make_shared<kestrin::fs::FaultFs>();
  EngineContext c = EngineContext::with_backend(
      dir / "models", dir / "stems", dir / "inputs", nullptr, nullptr,
      sm::testing::test_catalogue({10, std::string(64, 'a')}, {10, std::string(64, 'b')},
                                  {10, std::string(64, 'c')}),
      fs);
  std::string old_pack;
  std::string new_pack;
  stdfs::path source = dir / "new.bin";

  // Installs the old pack through the same file system before a fault is armed, so that tests
  // start from a working slot. The packs have equal size and differ in the last byte, which is how
  // installed tells them apart.
  FaultBench() {
    fs->skip_device_flushes();
    const auto first = sm::testing::pack(sm::kMagic4Stems);
    sm::testing::write_file(dir / "old.bin", first);
    EXPECT_TRUE(import_model(c, dir / "old.bin"));
    auto second = first;
    second.back() = 0x3d;  // the same layout, other weights
    sm::testing::write_file(source, second);
    old_pack.assign(first.begin(), first.end());
    new_pack.assign(second.begin(), second.end());
  }
  stdfs::path slot() const { return c.models_dir / kFour; }
  // The slot's bytes, or "" when it is empty.
  std::string installed() const { return stdfs::exists(slot()) ? slurp(slot()) : ""; }
};

// Expected messages take the system's wording from the same IoError the importer's errors carry,
// so the tests do not depend on how a platform phrases it.
std::string os_text(int code) {
  return kestrin::fs::IoError::from_errno(code).text();
}

TEST(ModelImportFaults, EachFailedStepKeepsTheOldPackAndSaysWhatFailed) {
  using Call = FaultBench::Call;
  // Both arm and text take the bench because a fresh one is built for each case, and the space
  // message depends on the size of its source file.
  struct Case {
    const char* name;
    std::function<void(FaultBench&)> arm;
    std::function<std::string(FaultBench&)> text;
  };
  // The last number given to fail_call picks which call of that kind fails, from 0: rename 0 moves
  // the old pack aside and rename 1 moves the new one in. Later calls work again, so the importer
  // can put the old pack back. The 16 MiB budget is smaller than the headroom alone, so that case
  // is refused however small the pack is.
  const Case cases[] = {
      {"a volume too small for the copy and its headroom",
       [](FaultBench& b) { b.fs->set_space_budget(b.c.models_dir, 16 << 20, 4096); },
       [](FaultBench& b) {
         return "Not enough disk space to install the splitter pack. It needs about " +
                megabytes_text(stdfs::file_size(b.source) + kInstallHeadroomBytes) + " free.";
       }},
      {"the disk fills while copying", [](FaultBench& b) { b.fs->fail_call(Call::kWrite, ENOSPC); },
       [](FaultBench&) { return "Failed to copy the model: " + os_text(ENOSPC); }},
      {"the old pack cannot be moved aside",
       [](FaultBench& b) { b.fs->fail_call(Call::kRename, EACCES, 0); },
       [](FaultBench&) { return "Failed to replace the existing model: " + os_text(EACCES); }},
      {"the new pack cannot be moved in",
       [](FaultBench& b) { b.fs->fail_call(Call::kRename, EIO, 1); },
       [](FaultBench&) { return "Failed to move the model into place: " + os_text(EIO); }},
      {"the folder cannot be flushed after the move",
       [](FaultBench& b) { b.fs->fail_call(Call::kSync, EIO, 1); },  // 0: the copy's own
       [](FaultBench&) { return "Failed to move the model into place: " + os_text(EIO); }},
  };
  for (const auto& k : cases) {
    FaultBench b;
    k.arm(b);
    auto r = import_model(b.c, b.source);
    ASSERT_FALSE(r) << k.name;
    EXPECT_EQ(r.error(), k.text(b)) << k.name;
    EXPECT_EQ(b.installed(), b.old_pack) << k.name;
    for (const auto& left : {std::string(kPendingImportName), std::string(kFour) + ".bak"}) {
      EXPECT_FALSE(stdfs::exists(b.c.models_dir / left)) << k.name << ": " << left;
    }
    EXPECT_FALSE(b.c.state->installing.load()) << k.name;
    // The status report below must run on a working file system, so that it describes the folder
    // and not the fault.
    b.fs->disarm();
    EXPECT_EQ(full_model_status(b.c).models[1].state, "present") << k.name;
  }
}

TEST(ModelImportFaults, AStopOrAPowerCutAtAnyStepLeavesTheOldPackOrTheNew) {
  // Measured on an undisturbed import, so the sweep below grows by itself when the importer gains
  // a step. The count is reset first because building the bench has already imported a pack.
  std::uint64_t total = 0;  // the calls that change the disk in a whole import
  {
    FaultBench b;
    b.fs->reset_count();
    ASSERT_TRUE(import_model(b.c, b.source));
    total = b.fs->mutations();
  }
  const std::string said[] = {
      "Failed to create models directory '",  // a stop while making sure it is there
      "Failed to copy the model: ",
      "Failed to replace the existing model: ",
      "Failed to move the model into place: ",
      "Import failed and the previous model could not be restored automatically.  Your previous "
      "model is preserved at '",
  };
  // Records that the sweep really hit the narrow window after the old pack was moved aside, when
  // the restore fails as well.
  bool restore_failed = false;
  for (const bool power_cut : {false, true}) {
    for (std::uint64_t n = 0; n <= total; ++n) {
      FaultBench b;
      const std::string where = fmt::format("{} at call {}", power_cut ? "power cut" : "stop", n);
      // Recording must be on before the import begins, since lose_power can act only on changes
      // that were recorded.
      if (power_cut) b.fs->record_for_power_loss();
      b.fs->reset_count();
      b.fs->crash_at(n);
      auto r = import_model(b.c, b.source);
      b.fs->disarm();
      if (!r) {
        EXPECT_TRUE(std::ranges::any_of(said, [&](auto& t) { return r.error().starts_with(t); }))
            << where << ": " << r.error();
        // Unlike a single failed call, a stop also defeats the restore, so the backup is the one
        // place the old pack survives. It is read before the status report, which would move it
        // back.
        if (r.error().starts_with(said[4]) && !power_cut) {
          restore_failed = true;
          EXPECT_EQ(slurp(b.slot().string() + ".bak"), b.old_pack) << where;
        }
      }
      EXPECT_FALSE(b.c.state->installing.load()) << where;
      // Comes after the import and ahead of the status report, so recovery works on what the power
      // cut left behind.
      if (power_cut) b.fs->lose_power();
      // The next status report puts back a pack an interrupted import left as the backup.
      const auto status = full_model_status(b.c);
      EXPECT_EQ(status.models[1].state, "present") << where;
      const auto now = b.installed();
      EXPECT_TRUE(now == b.old_pack || now == b.new_pack) << where;
      // Success is a promise that holds through a power cut: finding the old pack here would mean
      // it was reported before the move had reached the disk.
      if (r) EXPECT_EQ(now, b.new_pack) << where << ": an import reported done lasts";
    }
  }
  // Without this check the sweep could pass while the backup message and its contents went
  // untested.
  EXPECT_TRUE(restore_failed) << "no stop fell between the move and the restore";
}

TEST(ModelImport, SpaceNeededIsRoundedUpInMegabytes) {
  // Megabytes are units of 1,000,000 bytes and part of one counts as a whole, so the headroom adds
  // between 33 and 34 million bytes in both lines. An exact million stays at 1MB.
  EXPECT_EQ(megabytes_text(84000000 + kInstallHeadroomBytes), "118MB");
  EXPECT_EQ(megabytes_text(100000000 + kInstallHeadroomBytes), "134MB");
  EXPECT_EQ(megabytes_text(1000000), "1MB");
}

TEST(ModelImport, AnInterruptedImportsBackupComesBack) {
  kestrin::testing::LogCapture log;
  InstallBench b;
  stdfs::create_directories(b.c.models_dir);
  const auto pack = sm::testing::pack(sm::kMagic4Stems);
  sm::testing::write_file(b.c.models_dir / (std::string(kFour) + ".bak"), pack);
  // Asking for the status is enough to trigger the recovery: it moves the backup into the empty
  // slot before reporting, and no import is needed.
  const auto status = full_model_status(b.c);
  EXPECT_EQ(b.info(status, "htdemucs-4s").state, "present");
  EXPECT_TRUE(stdfs::exists(b.c.models_dir / kFour));
  EXPECT_FALSE(stdfs::exists(b.c.models_dir / (std::string(kFour) + ".bak")));
  EXPECT_EQ(log.messages(kestrin::log::Level::kInfo).front(),
            fmt::format("Recovered a model left in '{}' by an interrupted import",
                        (b.c.models_dir / kFour).string() + ".bak"));
  // With the model present, a backup stays where it is.
  sm::testing::write_file(b.c.models_dir / (std::string(kFour) + ".bak"), pack);
  // Recovery fills empty slots only. Moving the backup over a present pack could replace a newer
  // one with an older.
  recover_interrupted_import(*b.c.fs, b.c.models_dir / kFour);
  EXPECT_TRUE(stdfs::exists(b.c.models_dir / (std::string(kFour) + ".bak")));
}

TEST(ModelDelete, RemovesTheSlotsFilesButNotTheAcceptanceRecord) {
  InstallBench b;
  ASSERT_TRUE(import_model(b.c, b.source("p.bin", sm::testing::pack(sm::kMagic4Stems))));
  kestrin::testing::spit(b.c.models_dir / (std::string(kFour) + ".acceptance.json"), "{}");
  // The backup has to go along with the pack; if it stayed, the next status report would restore
  // what was just deleted.
  kestrin::testing::spit(b.c.models_dir / (std::string(kFour) + ".bak"), "old");
  auto s = delete_model(b.c, "htdemucs-4s");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(b.info(*s, "htdemucs-4s").state, "absent");
  EXPECT_EQ(names_in(b.c.models_dir),
            (std::vector<std::string>{std::string(kFour) + ".acceptance.json"}));
  // Not installed: nothing to do, and the status says so.
  s = delete_model(b.c, "htdemucs-6s");
  ASSERT_TRUE(s);
  EXPECT_EQ(b.info(*s, "htdemucs-6s").state, "absent");
  EXPECT_EQ(delete_model(b.c, "HTDEMUCS-4S").error(), "Unknown model 'HTDEMUCS-4S'");
  EXPECT_FALSE(b.c.state->installing.load());
}

}  // namespace
}  // namespace vantorel_stem_engine
