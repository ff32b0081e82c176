/*
 * Hashes names into 32-bit port ids and remembers, between listings, the ordinals that tell ports
 * with the same names apart. The assign method settles ordinals in two passes, ports already held
 * before newcomers, then rebuilds held_ from the current listing and hashes each port. Its results
 * therefore depend on earlier listings, not just on the one passed in.
 */
#include "platform/midi/port_ids.h"

#include <set>
#include <utility>

#include "platform/core/sha256.h"

namespace kestrin::midi {

std::uint32_t stable_port_id(const std::string& client, const std::string& port,
                             std::uint32_t ordinal) {
  Sha256 h;
  // Length prefixes keep ("a b", "c") and ("a", "b c") apart.
  auto put = [&h](const std::string& s) {
    std::uint32_t n = static_cast<std::uint32_t>(s.size());
    std::uint8_t len[4] = {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8),
                           std::uint8_t(n)};
    h.update(len, sizeof len);
    h.update(s.data(), s.size());
  };
  // The order of the fields and the decimal form of the ordinal are part of the id: changing
  // either changes the ids.
  put(client);
  put(port);
  put(std::to_string(ordinal));
  auto d = h.finish();
  // Takes the first four digest bytes, highest first, so the id doesn't depend on the machine's
  // byte order.
  std::uint32_t id = (std::uint32_t(d[0]) << 24) | (std::uint32_t(d[1]) << 16) |
                     (std::uint32_t(d[2]) << 8) | std::uint32_t(d[3]);
  return id == 0 ? 1 : id;
}

std::vector<std::uint32_t> PortIds::assign(const std::vector<Listed>& ports) {
  using Names = std::pair<std::string, std::string>;
  std::vector<std::uint32_t> ordinals(ports.size());
  std::vector<bool> known(ports.size(), false);
  std::map<Names, std::set<std::uint32_t>> taken;
  // Ports listed before keep their ordinals.
  for (std::size_t i = 0; i < ports.size(); ++i) {
    auto it = held_.find(ports[i].ref);
    if (it == held_.end() || it->second.name.client != ports[i].name.client ||
        it->second.name.port != ports[i].name.port)
      continue;
    auto& used = taken[{ports[i].name.client, ports[i].name.port}];
    if (!used.insert(it->second.ordinal).second) continue;  // a handle listed twice
    ordinals[i] = it->second.ordinal;
    known[i] = true;
  }
  // New ports take the lowest ordinal left free for their names, in the listing's order.
  for (std::size_t i = 0; i < ports.size(); ++i) {
    if (known[i]) continue;
    auto& used = taken[{ports[i].name.client, ports[i].name.port}];
    // If handles 20 and 24 held ordinals 0 and 1 and the listing is now 24 and 32, 24 has already
    // claimed 1, so 32 gets 0.
    std::uint32_t ordinal = 0;
    while (used.contains(ordinal)) ++ordinal;
    used.insert(ordinal);
    ordinals[i] = ordinal;
  }
  // Ports absent from this listing are forgotten, so a handle that returns later counts as new.
  held_.clear();
  std::vector<std::uint32_t> ids;
  ids.reserve(ports.size());
  for (std::size_t i = 0; i < ports.size(); ++i) {
    held_[ports[i].ref] = Held{ports[i].name, ordinals[i]};
    ids.push_back(stable_port_id(ports[i].name.client, ports[i].name.port, ordinals[i]));
  }
  return ids;
}

}  // namespace kestrin::midi
