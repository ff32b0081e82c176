#pragma once

// What a change to the library touched, told to whoever opened it (`Options::on_change`) once the
// change is on disk, whoever made it: a command, or the library's own upkeep (the launch purge),
// so a page showing the library never misses a change it did not ask for.

#include <functional>
#include <string>
#include <vector>

#include "platform/core/json.h"

namespace kestrin::library {

struct Change {
  enum class Kind { kAssets, kRecycle, kJournal, kDevices };
  Kind kind;
  // The assets (kAssets) or operations (kJournal) concerned; empty for the others, and for a
  // journal change that names no operation.
  std::vector<std::string> ids;

  static Change assets(std::vector<std::string> ids) { return {Kind::kAssets, std::move(ids)}; }
  static Change recycle() { return {Kind::kRecycle, {}}; }
  static Change journal(std::vector<std::string> ids = {}) {
    return {Kind::kJournal, std::move(ids)};
  }
  static Change devices() { return {Kind::kDevices, {}}; }

  bool operator==(const Change&) const = default;
};

// Called on the thread that made the change, under the caller's library mutex: it must not call
// back into the library.
using ChangeListener = std::function<void(const Change&)>;

// The event the interface reads: {"type": "assets-changed", "assetIds": [...]},
// {"type": "recycle-changed"}, {"type": "journal-changed", "opIds": [...]} or
// {"type": "devices-changed"}.
Json to_json(const Change& change);

}  // namespace kestrin::library
