/*
 * Words the messages for unreadable arguments and looks arguments up by name; a failure becomes an
 * ArgError that names both the key and the command.
 */
#include "platform/core/args.h"

#include <fmt/format.h>

namespace kestrin {
namespace json_read {

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", v.get<double>());
    case Json::value_t::string:
      // Dumping the text as JSON adds the quotes and escapes, so a line break in it shows as \n.
      return "string " + Json(v.get<std::string>()).dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "unknown value";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

std::string invalid_value(const Json& value, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(value), expected);
}

}  // namespace json_read

const Json* Args::find(std::string_view key) const {
  // Arguments that are not an object hold no keys, so every lookup reports a missing one.
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(std::string(key));
  // The pointer leads into the caller's JSON and is valid only as long as that value lives
  // unchanged.
  return it == args_.end() ? nullptr : &*it;
}

void Args::fail(std::string_view key, const std::string& reason) const {
  throw ArgError(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason));
}

}  // namespace kestrin
