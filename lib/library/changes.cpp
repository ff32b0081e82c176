/*
 * Turns a Change into its JSON event; asset and journal events carry their ids even when empty,
 * and a kind outside the enum gives an empty object.
 */
#include "lib/library/changes.h"

namespace kestrin::library {

Json to_json(const Change& change) {
  switch (change.kind) {
    case Change::Kind::kAssets:
      return Json{{"type", "assets-changed"}, {"assetIds", change.ids}};
    case Change::Kind::kRecycle:
      return Json{{"type", "recycle-changed"}};
    case Change::Kind::kJournal:
      return Json{{"type", "journal-changed"}, {"opIds", change.ids}};
    case Change::Kind::kDevices:
      return Json{{"type", "devices-changed"}};
  }
  return Json::object();
}

}  // namespace kestrin::library
