/*
 * Builds the port id text from the id alone, so endpoints without one share "0".
 */
#include "platform/midi/midi_system.h"

namespace kestrin::midi {

std::string port_id(const Endpoint& endpoint) {
  return endpoint.unique_id ? std::to_string(*endpoint.unique_id) : "0";
}

}  // namespace kestrin::midi
