#pragma once

// What the run tests share: a confirmed mic and the three kinds of run started on it.

#include <functional>
#include <string>
#include <vector>

#include "src/ep2350/backup.h"
#include "src/ep2350/operations.h"
#include "src/ep2350/run_commands.h"
#include "src/ep2350/runs.h"
#include "src/ep2350/tests/transaction_sweep.h"
#include "src/ep2350/trust.h"

namespace kestrin::ep2350::testing {

inline const std::map<std::string, std::string>& run_mic_files() {
  static const std::map<std::string, std::string> files{{"config.json", "{\"v\":1}"},
                                                        {"1_.wav", "factory one"},
                                                        {"2.wav", "sample two"},
                                                        {"samples/kick.wav", "kick"},
                                                        {"samples/deep/snare.wav", "snare"}};
  return files;
}

struct RunMic {
  Mics m;
  sfs::path mic;
  std::string path;
  // On a real small volume when `mount` is given, else in a plain folder.
  explicit RunMic(const std::optional<sfs::path>& mount = std::nullopt)
      : mic(mount ? m.mounted_mic(*mount, run_mic_files())
                  : m.mic("TINGDISK", "sdb", "EP2350-0042", run_mic_files())),
        path(mic.string()) {}
  std::string config_hash = sha256_hex("{\"v\":1}");

  std::string pairing() { return resolve_writable(*m.fs, *m.system, path)->pairing_id; }
  std::expected<std::vector<RunRecord>, std::string> unfinished() {
    return unfinished_runs(*m.fs, m.data);
  }
};

struct RunKind {
  std::string name;
  // Prepares the mic (outside any fault) and answers the run to start.
  std::function<std::function<std::expected<RunResult, std::string>()>(RunMic&)> prepare;
};

inline std::vector<RunKind> run_kinds() {
  return {
      {"write",
       [](RunMic& r) {
         return [&r] {
           return write_config(r.m.env, r.m.data, r.path, "{\"v\":2,\"presets\":[1,2,3]}",
                               r.config_hash);
         };
       }},
      {"restore",
       [](RunMic& r) {
         auto baseline = take_backup(r.m.env, r.m.data, r.path, BackupKind::kUserBaseline, "mine");
         EXPECT_TRUE(baseline) << baseline.error();
         // The mic moves on from the backup: a sample goes, one changes, a folder and config come.
         sfs::remove(r.mic / "1_.wav");
         sfs::remove_all(r.mic / "samples/deep");
         spit(r.mic / "2.wav", "sample two, edited");
         spit(r.mic / "new/extra.wav", "extra");
         spit(r.mic / "config.json", "{\"v\":9}");
         const std::string id = baseline ? baseline->id : "";
         return [&r, id] { return restore_backup(r.m.env, r.m.data, r.path, id); };
       }},
      {"set-test-state",
       [](RunMic& r) { return [&r] { return set_test_state(r.m.env, r.m.data, r.path); }; }},
  };
}

}  // namespace kestrin::ep2350::testing
