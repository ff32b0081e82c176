#pragma once

// What the crash tests of mic transactions share: the request shapes, the mic's files, and the
// check that whatever a stop left, the mic is as before, as
// after, or named by a journal, and that every file it held before can be put back.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "platform/core/fs/fs.h"
#include "src/ep2350/interrupted.h"
#include "src/ep2350/inventory.h"
#include "src/ep2350/tests/support.h"
#include "src/ep2350/tests/wav_bytes.h"
#include "src/ep2350/transaction.h"
#include "src/ep2350/transaction_records.h"

namespace kestrin::ep2350::testing {

// Files by relative path. A failed comparison prints each file's size and hash, not its bytes.
struct Files : std::map<std::string, std::string> {
  using map::map;
};
inline void PrintTo(const Files& files, std::ostream* out) {
  *out << "{";
  for (const auto& [name, bytes] : files)
    *out << " " << name << " (" << bytes.size() << " bytes, " << sha256_hex(bytes).substr(0, 12)
         << ")";
  *out << " }";
}

// Every file on the mic by relative path: a staging file left behind is a stray like any other.
inline Files mic_files(const sfs::path& root) {
  Files out;
  for (const auto& e : sfs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[e.path().lexically_relative(root).string()] = slurp(e.path());
  return out;
}

inline std::string config_naming(std::initializer_list<const char*> files) {
  Json samples = Json::array();
  for (const char* f : files) samples.push_back({{"file", f}});
  return Json{{"samples", samples}}.dump();
}

struct RequestShape {
  std::string name;
  Files mic;  // what the mic holds before
  std::function<Ep2350TransactionRequest(const std::string& volume)> request;
};

inline std::vector<RequestShape> request_shapes() {
  return {
      {"audio only",
       {{"config.json", config_naming({"slot.wav"})}, {"slot.wav", wav({}, 64)}},
       [](const std::string& v) {
         Ep2350TransactionRequest r;
         r.volume = v;
         r.audio = Ep2350AudioWrite{"slot.wav", wav({.channels = 2}, 96)};
         return r;
       }},
      {"interim, pre-deletions, audio, config and deletions",
       {{"config.json", config_naming({"old.wav", "spare.wav"})},
        {"old.wav", wav({}, 128)},
        {"spare.wav", wav({}, 32)},
        {"1_.wav", "factory"}},
       [](const std::string& v) {
         Ep2350TransactionRequest r;
         r.volume = v;
         r.interim_config_text = config_naming({"spare.wav"});
         r.pre_deletions = {"old.wav"};
         r.audio = Ep2350AudioWrite{"new.wav", wav({.bits = 24}, 300)};
         r.config_text = config_naming({"new.wav"});
         r.deletions = {"spare.wav"};
         return r;
       }},
      {"config only",
       {{"config.json", config_naming({"a.wav"})}, {"a.wav", wav()}},
       [](const std::string& v) {
         Ep2350TransactionRequest r;
         r.volume = v;
         r.config_text = config_naming({"a.wav"}) + " ";
         return r;
       }},
      // The page's replace of a slot on a full mic: the old sample leaves before the new one, under
      // the same name, arrives.
      {"replace in place",
       {{"config.json", config_naming({"slot.wav", "keep.wav"})},
        {"slot.wav", wav({}, 6000)},
        {"keep.wav", wav({}, 100)}},
       [](const std::string& v) {
         Ep2350TransactionRequest r;
         r.volume = v;
         r.interim_config_text = config_naming({"keep.wav"});
         r.pre_deletions = {"slot.wav"};
         r.audio = Ep2350AudioWrite{"slot.wav", wav({.channels = 2}, 9000)};
         r.config_text = config_naming({"keep.wav", "slot.wav"});
         return r;
       }},
  };
}

// The snapshot of the one transaction in the folder, when its manifest was kept.
inline std::optional<std::string> kept_snapshot(const sfs::path& transactions) {
  if (!sfs::exists(transactions)) return std::nullopt;
  for (const auto& e : sfs::directory_iterator(transactions))
    if (e.is_directory() && sfs::exists(e.path() / "manifest.json"))
      return e.path().filename().string();
  return std::nullopt;
}

// After a stop: the mic is as before, as after, or a journal names it; every file it held
// before is on it or in the snapshot, byte for byte; the restore (when there is a snapshot)
// puts it back as before and clears the journal.
inline void check_after_stop(Mics& m, const sfs::path& mic, const Files& before, const Files& after,
                             const std::string& where, bool dismiss_first = false) {
  SCOPED_TRACE(where);
  const auto transactions = m.data / "ep2350-transactions";
  const Files now = mic_files(mic);
  auto journals = read_all_journals(*m.fs, transactions);
  ASSERT_TRUE(journals) << journals.error();
  bool named = false;
  for (const auto& j : *journals) named = named || j.volume == mic.string();
  EXPECT_TRUE(now == before || now == after || named) << "the mic is half-changed with no journal";

  const auto id = kept_snapshot(transactions);
  std::optional<Ep2350Manifest> manifest;
  // A manifest cut off while it was written is no snapshot: the journal, and any change to the
  // mic, come only after it.
  if (id)
    if (auto read = read_manifest(*m.fs, transactions, *id)) manifest = std::move(*read);
  for (const auto& [name, bytes] : before) {
    auto on_mic = now.find(name);
    if (on_mic != now.end() && on_mic->second == bytes) continue;
    bool kept = false;
    if (manifest)
      for (const auto& e : manifest->entries)
        if (e.target == name && e.stored_as)
          kept = kept || slurp(transactions / *id / *e.stored_as) == bytes;
    EXPECT_TRUE(kept) << "'" << name << "' can no longer be put back";
  }
  if (!manifest) {
    EXPECT_EQ(now, before) << "the mic changed before its snapshot was kept";
    EXPECT_FALSE(named);
    return;
  }
  if (dismiss_first && named) {
    // Accepting the mic as it is clears what the stop left staged on it; the snapshot stays.
    ASSERT_TRUE(dismiss_ep2350_interrupted(m.env, m.data, *id));
    for (const auto& [name, bytes] : mic_files(mic))
      EXPECT_FALSE(is_transaction_staging_name(name)) << "'" << name << "' stayed on the mic";
  }
  auto restored = restore_ep2350_snapshot(m.env, m.data, *id, mic.string());
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(mic_files(mic), before);
  auto left = read_all_journals(*m.fs, transactions);
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->empty());
}

}  // namespace kestrin::ep2350::testing
