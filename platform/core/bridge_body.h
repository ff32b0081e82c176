#pragma once

// What every host accepts as the body of a bridge call, checked before any command sees it. The
// page is hostile input: a deeply nested value would overflow a worker's stack wherever it is
// copied, and a huge body is memory taken before anything is refused.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "platform/core/json.h"

namespace kestrin {

// The largest JSON body. Bytes never travel inside JSON: they are a raw body, whose command
// declares its own limit (Command::with_raw_body).
inline constexpr std::size_t kMaxJsonBody = std::size_t(4) << 20;
// A raw body's named arguments travel beside it, as one JSON object in the query parameter `args`
// of the request URL (percent-encoded), at most this long as sent.
inline constexpr std::size_t kMaxRawArgs = std::size_t(8) << 10;
// Arrays and objects nested deeper than this are refused (the strict reader's cap).
inline constexpr std::size_t kMaxArgsDepth = 128;

// The named arguments of a JSON body (an empty body is an empty object), or the error value's
// text: "the request body is not a JSON object", "… is nested deeper than 128 levels".
std::expected<Json, std::string> parse_json_args(std::string_view body);

// The named arguments of a raw call from its URL query ("a=b&args=…"; none: an empty object),
// or the error value's text: "the request arguments are larger than 8192 bytes", "… are not a
// JSON object", "… nested deeper than 128 levels".
std::expected<Json, std::string> parse_query_args(std::string_view query);

// "the request body is larger than {limit} bytes" ("the command takes no raw body" for 0).
std::string body_too_large_message(std::size_t limit);
// "the request body is nested deeper than 128 levels"
std::string nested_too_deep_message();

}  // namespace kestrin
