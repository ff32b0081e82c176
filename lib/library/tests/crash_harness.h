#pragma once

// Crash-consistency harness: runs a flow once to count the calls that change the disk (N), then
// for k = 0..N runs it again on a fresh library that "stops" at call k (every later change fails
// with an injected fault, the cut write torn), drops the library, reopens it and checks that
// nothing was lost or left half-done. Each stop is tried twice: as the process stopping (what
// reached the disk stays) and as the power failing (only what was flushed stays), which is what
// finds a missing flush.

#include <cstdio>
#include <functional>
#include <set>
#include <string>

#include "platform/core/strict_json.h"
#include "tests/fixture.h"

namespace kestrin::library::testing {

struct CrashFlow {
  std::string name;
  // Prepares the library (not counted). Returns nothing; state lives in the fixture / captures.
  std::function<void(LibraryFixture&)> setup;
  // The flow under test; its result is ignored (it fails when the crash hits).
  std::function<void(LibraryFixture&)> run;
  // Checks of this flow after the reopen (`completed`: the run reported success before the stop).
  std::function<void(LibraryFixture&, bool completed)> check;
  // Whether some stop must leave an operation for the reopen to settle (flows that journal).
  bool journaled = true;
};

// Every record file parses, no ".tmp-" file is left in a record folder, every operation is
// settled or waits in recovery-required with a text, and every member of every asset and bin
// entry names an object whose bytes hash to it.
inline void check_library_invariants(Library& lib, const sfs::path& root,
                                     const std::string& where) {
  SCOPED_TRACE(where);
  for (const char* folder : {"assets", "recycle", "journal", "devices", "legacy"})
    for (const auto& name : names_in(root / folder))
      EXPECT_FALSE(name.starts_with(".tmp-")) << folder << "/" << name;
  EXPECT_TRUE(lib.unreadable().empty());
  for (const auto& op : lib.journal_list(false)) {
    EXPECT_TRUE(op.settled() || op.state == OpState::kRecoveryRequired)
        << written(op.kind) << " left " << written(op.state);
    if (op.state == OpState::kRecoveryRequired) {
      EXPECT_TRUE(op.error && !op.error->empty());
    }
  }
  auto object_ok = [&](const Member& m) {
    auto hex = parse_hash(m.hash);
    if (!hex) return false;
    const auto p = root / "objects" / "sha256" / hex->substr(0, 2) / *hex;
    return sfs::exists(p) && hash_bytes(slurp(p)) == *hex && sfs::file_size(p) == m.bytes;
  };
  for (const auto& a : lib.all_assets())
    for (const auto& m : a.members)
      EXPECT_TRUE(object_ok(m)) << "asset " << a.name << " " << m.path;
  for (const auto& e : lib.recycle_list())
    for (const auto& m : e.members())
      EXPECT_TRUE(object_ok(m)) << "entry " << e.name << " " << m.path;
}

inline void check_library_invariants(LibraryFixture& f, const std::string& where) {
  check_library_invariants(*f.lib, f.root(), where);
}

enum class Stop { kProcess, kPowerLoss };

// Runs the flow at every crash point, stopped as `stop` says.
inline void run_crash_flow(const CrashFlow& flow, Stop stop) {
  const bool power = stop == Stop::kPowerLoss;
  const std::string mode = power ? "power loss" : "process stop";
  std::uint64_t total = 0;
  {
    LibraryFixture f;
    flow.setup(f);
    f.fault->reset_count();
    flow.run(f);
    total = f.fault->mutations();
    f.close();
    f.reopen();
    flow.check(f, true);
    check_library_invariants(f, flow.name + " without a crash");
  }
  ASSERT_GT(total, 0u) << flow.name;
  std::uint64_t settled_at_reopen = 0;
  for (std::uint64_t k = 0; k <= total; ++k) {
    const std::string where = flow.name + ", " + mode + " at change " + std::to_string(k) + " of " +
                              std::to_string(total);
    LibraryFixture f;
    flow.setup(f);
    f.fault->reset_count();
    f.fault->crash_at(k);
    if (power) f.fault->record_for_power_loss();
    bool completed = false;
    try {
      flow.run(f);
      completed = !f.fault->tripped();
    } catch (...) {
    }
    f.close();
    if (power) f.fault->lose_power();
    f.fault->disarm();
    // A second stop while recovery itself runs.
    f.fault->reset_count();
    f.fault->crash_at(k % 3 == 0 ? 2 : 5);
    if (power) f.fault->record_for_power_loss();
    {
      auto crashed = Library::open(f.root(), test_options(f.clock, f.fault));
      (void)crashed;
    }
    if (power) f.fault->lose_power();
    f.fault->disarm();
    f.reopen();
    ASSERT_TRUE(f.lib) << where;
    if (!f.lib->open_report().recovered.empty()) ++settled_at_reopen;
    check_library_invariants(f, where);
    {
      SCOPED_TRACE(where);
      flow.check(f, completed);
    }
    // A second open finds nothing more to settle.
    f.reopen();
    EXPECT_TRUE(f.lib->open_report().recovered.empty()) << where;
    EXPECT_TRUE(f.lib->open_report().unsettled.empty()) << where;
    // Garbage collection takes nothing that a record references.
    ASSERT_TRUE(f.lib->gc()) << where;
    check_library_invariants(f, where + ", after gc");
  }
  if (flow.journaled) {
    EXPECT_GT(settled_at_reopen, 0u) << flow.name;
  }
  std::printf("[ crash    ] %s (%s): %llu stop points, %llu settled at reopen\n", flow.name.c_str(),
              mode.c_str(), static_cast<unsigned long long>(total + 1),
              static_cast<unsigned long long>(settled_at_reopen));
}

// Runs the flow at every crash point, as a process stop and as a power loss.
inline void run_crash_flow(const CrashFlow& flow) {
  run_crash_flow(flow, Stop::kProcess);
  run_crash_flow(flow, Stop::kPowerLoss);
}

}  // namespace kestrin::library::testing
