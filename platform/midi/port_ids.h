#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrin::midi {

// What names one port of a system whose port numbers change on every replug.
struct PortName {
  std::string client;
  std::string port;
};

// A 32-bit id that stays the same while the port keeps its names: a hash of the client name, the
// port name and the ordinal among earlier ports with the same two names. Never 0, which the
// bridge reserves for "unreadable".
std::uint32_t stable_port_id(const std::string& client, const std::string& port,
                             std::uint32_t ordinal);

// The ids of ports listed in enumeration order; duplicates get ordinals 0, 1, … in that order.
std::vector<std::uint32_t> stable_port_ids(const std::vector<PortName>& ports);

}  // namespace kestrin::midi
