#pragma once

// Reading the fields of a JSON record the program wrote: a missing key and a value of the wrong
// type each get a message naming the field, in the words of the bridge's argument reader.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/core/args.h"
#include "platform/core/json.h"

namespace kestrin::ep2350 {

// The largest record file read: a record is a few kilobytes, a configuration text at most what
// the mic holds; a bigger file is not one this program wrote.
inline constexpr std::uint64_t kMaxRecordBytes = 16ull * 1024 * 1024;

template <class T>
std::expected<T, std::string> read_field(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return std::unexpected("missing field `" + std::string(key) + "`");
  std::string err;
  auto value = json_read::Reader<T>::read(*it, err);
  if (!value) return std::unexpected(err + " for field `" + std::string(key) + "`");
  return std::move(*value);
}

}  // namespace kestrin::ep2350
