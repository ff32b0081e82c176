/*
 * Builds the JSON forms of a take, its parts and a repair. Keys come out in the order they are
 * assigned here, so moving an assignment changes the output; the take form nests the part form
 * once per part.
 */
#include "lib/capture/summary.h"

namespace kestrin::capture {

nlohmann::ordered_json to_json(const PartInfo& part) {
  nlohmann::ordered_json j;
  j["path"] = part.path;
  j["frames"] = part.frames;
  j["bytes"] = part.bytes;
  j["markers"] = part.markers;
  return j;
}

nlohmann::ordered_json to_json(const TakeSummary& s) {
  nlohmann::ordered_json parts = nlohmann::ordered_json::array();
  for (const auto& p : s.parts) parts.push_back(to_json(p));
  nlohmann::ordered_json j;
  j["parts"] = std::move(parts);
  j["channels"] = s.channels;
  j["sampleRate"] = s.sample_rate;
  j["frames"] = s.frames;
  j["droppedFrames"] = s.dropped_frames;
  j["dropouts"] = s.dropouts;
  j["dropoutFrames"] = s.dropout_frames;
  // A missing count becomes null and keeps its key, so a reader can tell "not reported" from a
  // measured 0.
  j["xruns"] = s.xruns ? nlohmann::ordered_json(*s.xruns) : nlohmann::ordered_json(nullptr);
  j["droppedMarkers"] = s.dropped_markers;
  j["cancelled"] = s.cancelled;
  j["lostFrames"] =
      s.lost_frames ? nlohmann::ordered_json(*s.lost_frames) : nlohmann::ordered_json(nullptr);
  return j;
}

nlohmann::ordered_json to_json(const wav::RepairReport& r) {
  nlohmann::ordered_json j;
  j["repaired"] = r.repaired;
  j["frames"] = r.frames;
  j["truncatedBytes"] = r.truncated_bytes;
  return j;
}

}  // namespace kestrin::capture
