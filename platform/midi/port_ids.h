#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kestrin::midi {

// What names one port of a system whose port numbers change on every replug.
struct PortName {
  std::string client;
  std::string port;
};

// A 32-bit id that stays the same while the port keeps its names: a hash of the client name, the
// port name and the ordinal among other ports with the same two names. Never 0, which the
// bridge reserves for "unreadable".
std::uint32_t stable_port_id(const std::string& client, const std::string& port,
                             std::uint32_t ordinal);

// The ids of the ports of each listing. A port keeps its ordinal for as long as it stays listed
// (under the same system handle and names); a new port takes the lowest ordinal its names leave
// free. So when one of two devices with the same name leaves, the other keeps its id (and its
// open connection) instead of moving onto the id of the one that left, and the one that left
// gets its own id back when it returns.
class PortIds {
 public:
  struct Listed {
    std::uint64_t ref = 0;  // the system's handle of the port
    PortName name;
  };

  // One id per port, in the listing's order.
  std::vector<std::uint32_t> assign(const std::vector<Listed>& ports);

 private:
  struct Held {
    PortName name;
    std::uint32_t ordinal = 0;
  };
  std::map<std::uint64_t, Held> held_;
};

}  // namespace kestrin::midi
