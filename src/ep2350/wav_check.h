#pragma once

// The structural check every sample passes before it is moved into place on a mic: a file the
// mic could not play, or one cut short on the way, is refused before it replaces anything. The
// audio itself is never decoded.

#include <optional>
#include <string>
#include <string_view>

namespace kestrin::ep2350 {

// Nothing when the file passes; otherwise the reason, a lower-case phrase without a full stop.
std::optional<std::string> verify_wav_structure(std::string_view bytes);

}  // namespace kestrin::ep2350
