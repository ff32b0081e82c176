/*
 * Turns a call's body or query string into a JSON object of arguments, or into an error text.
 * Tests on size and first character come before the parser runs. The query form picks out its one
 * parameter, decodes it and sends it through the same body check, so both forms share the depth
 * limit and treat absent arguments as an empty object.
 */
#include "platform/core/bridge_body.h"

#include <fmt/format.h>

#include "platform/core/strict_json.h"
#include "platform/core/url_text.h"

namespace kestrin {

std::expected<Json, std::string> parse_json_args(std::string_view body) {
  if (body.size() > kMaxJsonBody) return std::unexpected(body_too_large_message(kMaxJsonBody));
  auto first = body.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return Json::object();
  // Anything but an object is refused before it is parsed: a huge array costs nothing.
  if (body[first] != '{') return std::unexpected("the request body is not a JSON object");
  auto parsed = parse_strict_json(body, StrictJsonOptions{kMaxArgsDepth});
  if (!parsed) {
    // Excess depth is recognised by the parser's message text; if that wording changed, a body
    // nested too deep would be reported as not being an object.
    if (parsed.error().message == "recursion limit exceeded")
      return std::unexpected(nested_too_deep_message());
    return std::unexpected("the request body is not a JSON object");
  }
  return std::move(*parsed);
}

std::expected<Json, std::string> parse_query_args(std::string_view query) {
  std::optional<std::string_view> encoded;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    if (pair.starts_with("args=")) {
      // Given twice, the arguments would depend on which one a reader takes.
      if (encoded) return std::unexpected("the request arguments are not a JSON object");
      // Still percent-encoded, and a view into the query; 5 is the length of "args=".
      encoded = pair.substr(5);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  if (!encoded) return Json::object();
  // Measured before decoding, so a brace sent as %7B counts as three bytes.
  if (encoded->size() > kMaxRawArgs)
    return std::unexpected(
        fmt::format("the request arguments are larger than {} bytes", kMaxRawArgs));
  auto text = percent_decode(*encoded);
  if (!text) return std::unexpected("the request arguments are not a JSON object");
  auto args = parse_json_args(*text);
  if (!args) {
    // The depth error passes through unchanged; the others are reworded to speak of arguments.
    if (args.error() == nested_too_deep_message()) return args;
    return std::unexpected("the request arguments are not a JSON object");
  }
  return args;
}

std::string nested_too_deep_message() {
  return fmt::format("the request body is nested deeper than {} levels", kMaxArgsDepth);
}

std::string body_too_large_message(std::size_t limit) {
  if (limit == 0) return "the command takes no raw body";
  return fmt::format("the request body is larger than {} bytes", limit);
}

}  // namespace kestrin
