#pragma once
// Bytes as text: lower-case hex for digests and names, base64 for bodies that must pass as JSON.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin {

std::string to_hex(std::span<const std::uint8_t> bytes);  // lower-case
std::string to_base64(std::span<const std::uint8_t> bytes);
// Standard alphabet with padding, read strictly: whole four-character groups, "=" only as the
// padding of the last group, no white space, and zero bits where the last character carries no
// data (so every byte string has one spelling). Nullopt for anything else.
std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text);

}  // namespace kestrin
