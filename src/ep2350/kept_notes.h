#pragma once

// The page's side of kept notes (`ep2350-runs/kept/{operationId}.json`, written by the converge
// engine before it keeps an edited configuration under a numbered name on the mic): the notes of
// one mic reduced to the names still on it, and their acknowledgement. A damaged note is moved
// aside once, never lost; a note is only ever deleted as a plain file of the `kept` folder.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/fs/fs.h"
#include "platform/core/json.h"
#include "src/ep2350/env.h"

namespace kestrin::ep2350 {

struct KeptNote {
  std::string operation_id;
  std::string pairing_id;
  std::vector<std::string> names;
  bool operator==(const KeptNote&) const = default;
};
Json to_json(const KeptNote& note);
// An object of the three keys, or an array of the three values in that order.
std::expected<KeptNote, std::string> parse_kept_note(std::string_view text);

// "kssold", one or more ASCII digits, ".tmp".
bool is_kept_name(std::string_view name);

std::expected<std::vector<KeptNote>, std::string> kept_notes(Env& env, const fs::Path& data_folder,
                                                             std::string_view pairing_id,
                                                             std::string_view path);
std::expected<void, std::string> ack_kept_names(Env& env, const fs::Path& data_folder,
                                                std::string_view pairing_id,
                                                const std::vector<std::string>& names);
std::expected<void, std::string> ack_kept_notes(Env& env, const fs::Path& data_folder,
                                                std::string_view operation_id);

}  // namespace kestrin::ep2350
