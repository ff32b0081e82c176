/*
 * Drives the EP-2350 commands the way the page does, by name with JSON arguments, and compares the
 * JSON, bytes or error text that comes back. The fixture builds an app around one service whose
 * environment is the fake mics, clock, ejector and filesystem of `m`, so a test can prepare a mic,
 * call a command and then look at the mic, the data folder or the ejector. Many tests also check
 * what a refused call must leave undone. The last test builds a second app with an ejector that
 * blocks, to see on which thread and in what order commands run.
 */
#include "src/ep2350/commands.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "platform/core/testing/test_app.h"
#include "src/ep2350/inventory.h"
#include "src/ep2350/tests/support.h"
#include "src/ep2350/tests/transaction_sweep.h"

namespace kestrin::ep2350 {
namespace {

namespace sfs = std::filesystem;
using testing::Mics;
using testing::slurp;
using testing::spit;
using volumes::EjectResult;

// `m` is declared before `app`, so the app is destroyed first, while the environment its service
// was built from still exists.
struct CommandsTest : ::testing::Test {
  Mics m;
  std::unique_ptr<kestrin::testing::TestApp> app;

  CommandsTest() {
    AppFolders folders = kestrin::testing::temp_folders();
    // The app must use the same data folder as `m`; otherwise tests would look for backups, runs
    // and kept configs where no command writes them.
    folders.data = m.data;
    Builder b(AppIdentity{"Kestrin", "1.9.0", "app.kestrin.desktop"}, folders);
    CommandTable table;
    // One service is shared by all commands of the table, as the volume lock and the order of
    // commands depend on it.
    for (auto& c : commands(std::make_shared<Service>(m.env))) table.add(std::move(c));
    b.commands(std::move(table));
    app = std::make_unique<kestrin::testing::TestApp>(std::move(b));
  }

  Response call(const std::string& command, Json args = Json::object()) {
    return app->call(command, std::move(args));
  }
  // For calls that must fail. A plain string error comes back without quotes, and a structured one
  // as JSON text, so either can be compared as a string.
  std::string error(const std::string& command, Json args) {
    auto r = call(command, std::move(args));
    EXPECT_TRUE(r.is_error()) << command << " " << r.value().dump();
    return r.value().is_string() ? r.value().get<std::string>() : r.value().dump();
  }
};

TEST_F(CommandsTest, ScanAnswersTheScanAsJson) {
  auto mic = m.mic();
  auto r = call("scan_ep2350_volumes");
  ASSERT_FALSE(r.is_error());
  EXPECT_EQ(r.value()["volumes"][0]["path"], mic.string());
  EXPECT_EQ(r.value()["volumes"][0]["identity"]["pairingId"], "usb-EP2350_0042");
  // No boot volume is an empty array, not null or a missing key.
  EXPECT_EQ(r.value()["bootVolumes"], Json::array());
}

TEST_F(CommandsTest, ReadingAFileAnswersItsBytes) {
  auto mic = m.mic();
  // The trailing slash is deliberate: the volume is still matched to the one the scan lists. The
  // answer is raw bytes, not JSON.
  auto r = call("read_ep2350_file", {{"volume", mic.string() + "/"}, {"name", "1_.wav"}});
  ASSERT_TRUE(r.is_bytes());
  EXPECT_EQ(std::string(r.data().begin(), r.data().end()), "RIFF-one");
}

TEST_F(CommandsTest, ReadingRefusesBadNamesUnlistedVolumesLinksAndHugeFiles) {
  // A listed volume that is not confirmed (a large stick with a config) may be any disk.
  auto stick = m.folder("STICK", {{"config.json", "{}"}, {"dir/x", "x"}});
  // The link's target is an ordinary readable file outside the stick, so the read can fail only
  // because links are not followed.
  m.t.write("secret", "s");
  sfs::create_symlink(m.t.path / "secret", stick / "link");
  // Growing an empty file makes it 9 MiB long without writing that much.
  sfs::resize_file(m.t.write("media/STICK/.hidden-huge", ""), 9 * 1024 * 1024);
  // With 256 more files the folder holds 257 entries, and such a crowded folder is not taken for a
  // mic even though it has a config.
  std::map<std::string, std::string> crowd{{"config.json", "{}"}};
  for (int i = 0; i < 256; ++i) crowd["f" + std::to_string(i)] = "";
  auto crowded = m.folder("CROWD", crowd);

  // `nowhere` does not exist, and bad names are tried on it first: the message is about the name,
  // which shows that names are checked before the volume is looked up.
  const std::string s = stick.string();
  const std::string nowhere = (m.t.path / "media/nowhere").string();
  struct Case {
    std::string volume, name, message;
  };
  const std::vector<Case> cases = {
      {nowhere, "a/../b", "'a/../b' is not a valid path on the volume"},
      {nowhere, "C:x", "'C:x' is not a valid path on the volume"},
      {nowhere, "config.json", "'" + nowhere + "' is not a connected EP-2350 volume"},
      {crowded.string(), "config.json",
       "'" + crowded.string() + "' is not a connected EP-2350 volume"},
      {s, "dir", "Failed to read 'dir': Is a directory (os error 21)"},
      {s, "link", "Failed to read 'link': Too many levels of symbolic links (os error 40)"},
      {s, ".hidden-huge", "Failed to read '.hidden-huge': File too large (os error 27)"},
  };
  // The names `dir`, `link` and `.hidden-huge` are well formed and on a listed volume, so these
  // cases get as far as the read and carry the system's error.
  for (const auto& c : cases)
    EXPECT_EQ(error("read_ep2350_file", {{"volume", c.volume}, {"name", c.name}}), c.message);
  EXPECT_EQ(error("read_ep2350_file", {{"volume", s}}),
            "invalid args `name` for command `read_ep2350_file`: command read_ep2350_file "
            "missing required key name");
}

// A mic is named by the folder it is mounted at: any other folder of the machine, a link, or a
// climb out of the mount folders is refused by the bridge before a command looks at it.
TEST_F(CommandsTest, EveryMicPathMustBeAMountFolder) {
  // A real mic is mounted and the outside folder has a config of its own, so no call can fail
  // merely for want of something to work on.
  auto mic = m.mic();
  m.t.write("home/.ssh/config.json", "{}");
  // In turn: a folder elsewhere, a climb out of a real mic, the folder that holds the mounts, a
  // relative path, and the root.
  const std::string outside[] = {(m.t.path / "home/.ssh").string(),
                                 mic.string() + "/../../home/.ssh", (m.t.path / "media").string(),
                                 "media/EP-2350", "/"};
  // The other arguments are filled in so that the path is what gets refused.
  const std::vector<std::pair<std::string, Json>> calls = {
      {"read_ep2350_file", {{"name", "config.json"}}},
      {"quarantine_ep2350_config", Json::object()},
      {"ep2350_eject", Json::object()},
      {"ep2350_take_backup", {{"kind", "test-state"}, {"reason", "r"}}},
      {"ep2350_write_config", {{"configText", "{}"}, {"expectedConfigSha256", "x"}}},
      {"ep2350_kept_notes", {{"pairingId", "usb-EP2350_0042"}}},
      {"commit_ep2350_transaction", {{"request", {{"deletions", Json::array()}}}}},
  };
  for (const auto& path : outside) {
    // The arguments are copied on each turn, so a path set for one case does not leak into the
    // next. Five paths and seven commands give 35 refusals.
    for (auto [command, args] : calls) {
      // The error names the argument as the command knows it, with a dot for one nested inside
      // `request`.
      const std::string key = command == "read_ep2350_file" || command == "quarantine_ep2350_config"
                                  ? "volume"
                              : command == "commit_ep2350_transaction" ? "request.volume"
                                                                       : "path";
      if (key == "request.volume")
        args["request"]["volume"] = path;
      else
        args[key] = path;
      EXPECT_EQ(error(command, args), "invalid args `" + key + "` for command `" + command +
                                          "`: '" + path +
                                          "' is not where a removable volume is mounted")
          << command;
    }
  }
  // A link in a mount folder is no mounted volume.
  sfs::create_directory_symlink(m.t.path / "home/.ssh", m.t.path / "media/LINKED");
  // The link does lie in a mount folder, so it passes the check on the path and is refused later,
  // with the message for a volume that is not connected.
  const std::string linked = (m.t.path / "media/LINKED").string();
  EXPECT_EQ(error("read_ep2350_file", {{"volume", linked}, {"name", "config.json"}}),
            "'" + linked + "' is not a connected EP-2350 volume");
  // No refused call reached the ejector or created the backup folder.
  EXPECT_TRUE(m.ejector->ejected().empty());
  EXPECT_FALSE(sfs::exists(m.data / "ep2350-backups"));
}

TEST_F(CommandsTest, QuarantineKeepsAFlushedCopyEachTime) {
  auto mic = m.mic();
  // The config does not change between the two calls, yet the second makes a copy of its own under
  // a new id rather than reusing the first.
  auto first = call("quarantine_ep2350_config", {{"volume", mic.string()}});
  auto second = call("quarantine_ep2350_config", {{"volume", mic.string()}});
  ASSERT_FALSE(first.is_error()) << first.value();
  const auto& q = first.value();
  const auto id = q["id"].get<std::string>();
  // Wall-clock nanoseconds, the process id and the counter, in hexadecimal.
  EXPECT_TRUE(id.starts_with("17979cfe362a0000-4d2-")) << id;
  const auto copy = m.data / "ep2350-quarantine" / (id + ".json");
  // The path in the answer is the full path of the copy, and 7 is the length of {"v":1}.
  EXPECT_EQ(q.dump(), R"({"id":")" + id + R"(","path":")" + copy.string() + R"(","bytes":7})");
  EXPECT_EQ(slurp(copy), "{\"v\":1}");
  EXPECT_NE(second.value()["id"], q["id"]);
}

// Preserved configs stay while one of the newest 20 and younger than half a year; a file that is
// no copy of ours is left alone.
TEST_F(CommandsTest, OldPreservedConfigsGoByAgeAndCount) {
  auto mic = m.mic();
  const auto folder = m.data / "ep2350-quarantine";
  const auto now = m.clock->wall();
  // Ages are made through the ids, which carry the time; the files themselves are all written now.
  // The young ones are 1 to 21 hours old and the old ones 200 days, past half a year. The second
  // argument keeps ids apart.
  std::vector<std::string> young, old;
  for (int i = 0; i < 21; ++i)
    young.push_back(new_transaction_id(now - std::chrono::hours(i + 1), 0x10 + i));
  for (int i = 0; i < 2; ++i)
    old.push_back(new_transaction_id(now - std::chrono::hours(24 * 200), 0x60 + i));
  for (const auto& id : young) spit(folder / (id + ".json"), "{}");
  for (const auto& id : old) spit(folder / (id + ".json"), "{}");
  spit(folder / "mine.json", "{}");
  auto kept = call("quarantine_ep2350_config", {{"volume", mic.string()}});
  ASSERT_FALSE(kept.is_error()) << kept.value();
  std::set<std::string> left;
  for (const auto& e : sfs::directory_iterator(folder)) left.insert(e.path().filename().string());
  // The new copy takes one of the 20 places, so the 19 newest of `young` stay and those of 20 and
  // 21 hours go by count. `mine.json` is not named by such an id, so it is neither removed nor
  // counted.
  std::set<std::string> expected{kept.value()["id"].get<std::string>() + ".json", "mine.json"};
  for (int i = 0; i < 19; ++i) expected.insert(young[i] + ".json");
  EXPECT_EQ(left, expected);
}

TEST_F(CommandsTest, AQuarantinedCopySurvivesAPowerCut) {
  auto mic = m.mic();
  m.fs->record_for_power_loss();
  auto q = call("quarantine_ep2350_config", {{"volume", mic.string()}});
  ASSERT_FALSE(q.is_error()) << q.value();
  // Reads back through the path in the answer: once the command has answered, that very file must
  // be on the disk.
  m.fs->lose_power();
  EXPECT_EQ(slurp(q.value()["path"].get<std::string>()), "{\"v\":1}");
}

// Three mics without a usable config: none at all, a folder of that name, and a link. The link
// leads to valid JSON, so following it would succeed and copy a file from outside the mic.
TEST_F(CommandsTest, QuarantineFindsNoConfigWhereThereIsNone) {
  auto none = m.mic("NONE", "sdb", "A", {{"1_.wav", "x"}});
  auto folder = m.mic("FOLDER", "sdc", "B", {{"1_.wav", "x"}, {"config.json/x", "x"}});
  auto linked = m.mic("LINKED", "sdd", "C", {{"1_.wav", "x"}});
  m.t.write("elsewhere.json", "{\"secret\":1}");
  sfs::create_symlink(m.t.path / "elsewhere.json", linked / "config.json");
  for (const auto& v : {none, folder, linked})
    EXPECT_EQ(error("quarantine_ep2350_config", {{"volume", v.string()}}),
              "There is no config on this device to preserve.")
        << v;
  // The folder for copies is not created until there is something to put in it.
  EXPECT_FALSE(sfs::exists(m.data / "ep2350-quarantine"));
}

TEST_F(CommandsTest, EjectMapsTheSystemsAnswers) {
  auto mic = m.mic();
  const std::string busy =
      "The mic's disk is busy, so it could not be ejected. Close any file manager window or app "
      "using it and try again.";
  struct Case {
    EjectResult result;
    std::string message;  // empty: ejected
  };
  // A refusal counts as busy when its text says so in any of these forms, including upper case and
  // the "dissented" wording. Other refusals keep the system's text, even an empty one, and an
  // eject that could not be started gets a different opening.
  const std::vector<Case> cases = {
      {{EjectResult::Kind::kEjected, ""}, ""},
      {{EjectResult::Kind::kRefused,
        "GDBus.Error:org.freedesktop.UDisks2.Error.DeviceBusy: Error unmounting /dev/sdb: target "
        "is busy"},
       busy},
      {{EjectResult::Kind::kRefused, "Volume BUSY"}, busy},
      {{EjectResult::Kind::kRefused, "Unmount of disk2 failed: at least one volume dissented"},
       busy},
      {{EjectResult::Kind::kRefused, "Not authorized to perform operation"},
       "The mic could not be ejected: Not authorized to perform operation"},
      {{EjectResult::Kind::kRefused, ""}, "The mic could not be ejected: "},
      {{EjectResult::Kind::kNotStarted, "Could not connect: No such file or directory"},
       "Could not ask the system to eject the mic: Could not connect: No such file or directory"},
  };
  for (const auto& c : cases) {
    // One prepared answer for each call, so the answers line up with the cases.
    m.ejector->push(c.result);
    auto r = call("ep2350_eject", {{"path", mic.string()}});
    if (c.message.empty()) {
      EXPECT_TRUE(r.value().is_null()) << r.value();
    } else {
      EXPECT_EQ(r.value(), c.message);
    }
  }
  EXPECT_EQ(m.ejector->ejected().size(), cases.size());
  // The ejector is given the name of the disk, not the folder the mic is mounted at.
  EXPECT_EQ(m.ejector->ejected()[0], "sdb");
  EXPECT_FALSE(m.env.keys->held(mic.string()));  // released on every path
}

TEST_F(CommandsTest, EjectRefusesBeforeTheSystemIsAsked) {
  auto mic = m.mic();
  auto stick = m.folder("STICK", {{"config.json", "{}"}});
  // The disk under the mic is reported as a partition.
  auto part = m.mic("PART", "sdc1");
  // Only sdb counts as a whole disk, so the mic on sdc1 is refused although it is confirmed as a
  // mic.
  m.system->set_whole_disks({"sdb"});
  EXPECT_EQ(error("ep2350_eject", {{"path", part.string()}}), "'sdc1' is not a whole disk");
  EXPECT_TRUE(error("ep2350_eject", {{"path", stick.string()}})
                  .starts_with("'" + stick.string() + "' has not been confirmed as an EP-2350"));
  {
    // Held under the same key the command uses, the mount path, as if another change were running.
    auto held = VolumeLock::acquire(m.env.keys, mic.string());
    ASSERT_TRUE(held);
    EXPECT_EQ(error("ep2350_eject", {{"path", mic.string()}}),
              "Another change is already being written to this device");
  }
  // Each refusal came before the system was asked to eject anything.
  EXPECT_TRUE(m.ejector->ejected().empty());
}

TEST_F(CommandsTest, ATakenUserBaselineIsPinnedAndListedFirst) {
  auto mic = m.mic();
  auto rp = call("ep2350_take_backup",
                 {{"path", mic.string()}, {"kind", "recovery-point"}, {"reason", "before"}});
  ASSERT_FALSE(rp.is_error()) << rp.value();
  EXPECT_EQ(rp.value()["pinned"], false);
  // Separates the two backups by time, so the newest-first order does not rest on their ids.
  m.advance(std::chrono::seconds(1));
  auto base = call("ep2350_take_backup",
                   {{"path", mic.string()}, {"kind", "user-baseline"}, {"reason", "mine"}});
  ASSERT_FALSE(base.is_error()) << base.value();
  EXPECT_EQ(base.value()["kind"], "user-baseline");
  // The caller did not ask for pinning: a baseline is pinned by the command, which keeps it from
  // being pruned, while the recovery point above is not.
  EXPECT_EQ(base.value()["pinned"], true);
  EXPECT_EQ(base.value()["fileCount"], 2);
  EXPECT_EQ(base.value()["hasConfig"], true);

  auto list = call("ep2350_backups", {{"pairingId", "usb-EP2350_0042"}});
  ASSERT_EQ(list.value().size(), 2u);
  // A listed backup has the same form as the answer to taking it, so the page can use either.
  EXPECT_EQ(list.value()[0], base.value());
  EXPECT_EQ(list.value()[1]["id"], rp.value()["id"]);
  EXPECT_EQ(call("ep2350_backups", {{"pairingId", "usb-never"}}).value(), Json::array());
  EXPECT_EQ(error("ep2350_backups", {{"pairingId", "usb.x"}}), "'usb.x' is not a valid backup id");
}

TEST_F(CommandsTest, TakingABackupRefusesBadKindsUnconfirmedVolumesAndHeldKeys) {
  auto mic = m.mic();
  auto stick = m.folder("STICK", {{"config.json", "{}"}});
  // The kind is refused while the arguments are read, which is why this message names the argument
  // and the next two do not.
  EXPECT_EQ(
      error("ep2350_take_backup", {{"path", mic.string()}, {"kind", "weekly"}, {"reason", ""}}),
      "invalid args `kind` for command `ep2350_take_backup`: unknown variant `weekly`, "
      "expected one of `recovery-point`, `user-baseline`, `test-state`");
  EXPECT_TRUE(error("ep2350_take_backup",
                    {{"path", stick.string()}, {"kind", "test-state"}, {"reason", ""}})
                  .starts_with("'" + stick.string() + "' has not been confirmed"));
  // Must live to the end of the test, as the call below fails only while the key is held.
  auto held = VolumeLock::acquire(m.env.keys, mic.string());
  EXPECT_EQ(
      error("ep2350_take_backup", {{"path", mic.string()}, {"kind", "test-state"}, {"reason", ""}}),
      "Another change is already being written to this device");
  // None of the three refusals got as far as creating the store's folder.
  EXPECT_FALSE(sfs::exists(m.data / "ep2350-backups"));
}

TEST_F(CommandsTest, StateAndRestoreFilesGoThroughTheBridge) {
  // The keys are sent as b, a and come back as a, b, because the state is written with sorted
  // keys.
  ASSERT_TRUE(call("ep2350_state_set", {{"key", "draft:usb-1"}, {"value", {{"b", 1}, {"a", 2}}}})
                  .value()
                  .is_null());
  // Without a value the key is removed, and removing one that was never there succeeds.
  ASSERT_TRUE(call("ep2350_state_set", {{"key", "gone"}}).value().is_null());
  EXPECT_EQ(call("ep2350_state_load").value().dump(), R"({"draft:usb-1":{"a":2,"b":1}})");
  // The bytes travel as an array of numbers: 123 and 125 are the two braces.
  EXPECT_TRUE(call("ep2350_write_restore_file", {{"name", "mic-kept.json"}, {"data", {123, 125}}})
                  .value()
                  .is_null());
  EXPECT_EQ(slurp(m.data / "ep2350-backups/mic-kept.json"), "{}");
  // The capital M is outside the letters allowed in the stem.
  EXPECT_EQ(error("ep2350_write_restore_file", {{"name", "Mic-a.json"}, {"data", Json::array()}}),
            "Not a restore point file name");
  // The name is good here, so the refusal is for 256 alone, one more than a byte holds.
  EXPECT_EQ(error("ep2350_write_restore_file", {{"name", "mic-a.json"}, {"data", {256}}}),
            "invalid args `data` for command `ep2350_write_restore_file`: invalid value: "
            "integer `256`, expected u8");
}

// A run through the bridge: a write stopped by a fault is listed, blocks a transaction on the
// same mic, and putting it back answers the run's reply and clears both records.
TEST_F(CommandsTest, RunsGoThroughTheBridgeAndAnUnfinishedOneBlocksTransactions) {
  auto mic = m.mic();
  EXPECT_EQ(error("ep2350_write_config", {{"path", mic.string()}, {"configText", "{}"}}),
            "invalid args `expectedConfigSha256` for command `ep2350_write_config`: command "
            "ep2350_write_config missing required key expectedConfigSha256");
  // Lets the first such rename through and fails the second, so the run stops after it has begun
  // to change the mic and leaves a record behind.
  m.fs->fail_call(fs::FaultFs::Call::kRenameNoReplace, EIO, 1);
  // The digest is that of the config now on the mic, so the write is not refused as out of date
  // and gets as far as the fault. The error text is not compared, but the helper still requires an
  // error.
  error("ep2350_write_config", {{"path", mic.string()},
                                {"configText", "{\"v\":2}"},
                                {"expectedConfigSha256", sha256_hex("{\"v\":1}")}});
  // Putting the config back needs renames of its own, so the fault has to be gone first.
  m.fs->disarm();
  Json runs = call("ep2350_unfinished_runs").value();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["journal"]["kind"], "write");
  EXPECT_EQ(runs[0]["source"]["type"], "config");
  // The request is for the same mic as the unfinished run, which is what blocks it.
  Json request = {{"volume", mic.string()}, {"configText", "{}"}};
  EXPECT_EQ(error("commit_ep2350_transaction", {{"request", request}}),
            "An earlier change to this mic did not finish. Resume or dismiss it first.");
  // The operation id comes from the listing, as the page would take it.
  auto put_back =
      call("ep2350_restore_unfinished_run",
           {{"path", mic.string()}, {"operationId", runs[0]["journal"]["operationId"]}});
  ASSERT_FALSE(put_back.is_error()) << put_back.value().dump();
  EXPECT_TRUE(put_back.value()["outcome"]["finished"].is_object());
  EXPECT_EQ(slurp(mic / "config.json"), "{\"v\":1}");
  EXPECT_EQ(call("ep2350_unfinished_runs").value(), Json::array());
  // The config it had set aside went back into place: nothing is left on the mic to keep.
  EXPECT_EQ(testing::mic_files(mic),
            (testing::Files{{"config.json", "{\"v\":1}"}, {"1_.wav", "RIFF-one"}}));
  EXPECT_EQ(call("ep2350_kept_notes", {{"pairingId", "usb-EP2350_0042"}, {"path", mic.string()}})
                .value()
                .size(),
            0u);
  EXPECT_EQ(call("ep2350_devices").value()["devices"][0]["pairingId"], "usb-EP2350_0042");
}

// The window's thread never runs an EP-2350 command, and the commands run one at a time: a slow
// eject holds up the next command until it is done.
TEST_F(CommandsTest, CommandsRunOneAtATimeOffTheMainThread) {
  // Stays inside `eject` until the test sets `release`, which makes the overlap with the next
  // command certain instead of a matter of timing. `mu` guards the three fields below it, as the
  // test and the worker both use them.
  struct SlowEjector final : volumes::Ejector {
    std::mutex mu;
    std::condition_variable cv;
    int started = 0;
    bool release = false;
    std::thread::id thread;
    EjectResult eject(std::string_view) override {
      std::unique_lock lock(mu);
      thread = std::this_thread::get_id();
      ++started;
      cv.notify_all();
      // The predicate covers a release that comes before the wait, and spurious wake-ups.
      cv.wait(lock, [&] { return release; });
      return {};
    }
  };
  auto slow = std::make_shared<SlowEjector>();
  // Set before the service below is made. The fixture's own app was built earlier with the usual
  // ejector, so this test needs another one.
  m.env.ejector = slow;
  CommandTable table;
  for (auto& c : commands(std::make_shared<Service>(m.env))) table.add(std::move(c));
  AppFolders folders = kestrin::testing::temp_folders();
  folders.data = m.data;
  Builder b(AppIdentity{"Kestrin", "1.9.0", "app.kestrin.desktop"}, folders);
  b.commands(std::move(table));
  kestrin::testing::TestApp slow_app(std::move(b));
  auto mic = m.mic();

  // Separate from the ejector's mutex, because answers arrive on a thread other than the test's.
  std::mutex mu;
  std::vector<std::string> answered;
  auto record = [&](std::string what) {
    return Responder([&, what](Response) {
      std::lock_guard lock(mu);
      answered.push_back(what);
    });
  };
  slow_app.app->invoke({"ep2350_eject", {{"path", mic.string()}}, std::nullopt, "main"},
                       record("eject"));
  slow_app.app->invoke({"ep2350_state_load", Json::object(), std::nullopt, "main"},
                       record("state"));
  {
    std::unique_lock lock(slow->mu);
    // Once the eject has started, it holds the worker, and the state command is behind it.
    slow->cv.wait(lock, [&] { return slow->started == 1; });
    EXPECT_NE(slow->thread, std::this_thread::get_id());
  }
  {
    std::lock_guard lock(mu);
    EXPECT_TRUE(answered.empty());  // the state command waits behind the eject
  }
  {
    std::lock_guard lock(slow->mu);
    // Changed under the mutex the ejector waits with, so the wake-up cannot be missed.
    slow->release = true;
  }
  slow->cv.notify_all();
  // The service goes with the app; its worker finishes what it started first.
  slow_app.app.reset();
  std::lock_guard lock(mu);
  // Only the first answer is certain: the state command may not have been started when the app
  // goes away, so the test does not ask for a second one.
  ASSERT_FALSE(answered.empty());
  EXPECT_EQ(answered[0], "eject");
}

}  // namespace
}  // namespace kestrin::ep2350
