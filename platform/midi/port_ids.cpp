#include "platform/midi/port_ids.h"

#include <map>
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
  put(client);
  put(port);
  put(std::to_string(ordinal));
  auto d = h.finish();
  std::uint32_t id = (std::uint32_t(d[0]) << 24) | (std::uint32_t(d[1]) << 16) |
                     (std::uint32_t(d[2]) << 8) | std::uint32_t(d[3]);
  return id == 0 ? 1 : id;
}

std::vector<std::uint32_t> stable_port_ids(const std::vector<PortName>& ports) {
  std::map<std::pair<std::string, std::string>, std::uint32_t> seen;
  std::vector<std::uint32_t> ids;
  ids.reserve(ports.size());
  for (const auto& p : ports) {
    auto& ordinal = seen[{p.client, p.port}];
    ids.push_back(stable_port_id(p.client, p.port, ordinal));
    ++ordinal;
  }
  return ids;
}

}  // namespace kestrin::midi
