#pragma once

// The strict JSON reader for files the program wrote and reads back (records, journals): a member
// given twice is an error (a lenient reader would silently keep one of them), nesting is capped,
// integers are kept exact (an unsigned 64-bit value never passes through double), invalid UTF-8
// and anything after the value but white space are errors. Errors carry the line and column at
// which reading stopped.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "platform/core/json.h"

namespace kestrin {

struct StrictJsonOptions {
  std::size_t max_depth = 128;  // arrays and objects nested deeper than this are refused
};

struct JsonError {
  std::string message;  // e.g. "duplicate field `id`", "trailing characters"
  std::size_t line = 0;
  std::size_t column = 0;
  // "{message} at line {line} column {column}"
  std::string text() const;
};

// Integers without fraction or exponent become number_unsigned (when not negative) or
// number_integer, exactly; those beyond 64 bits, and every number with a fraction or an exponent,
// become number_float. Object members keep their order.
std::expected<Json, JsonError> parse_strict_json(std::string_view text,
                                                 StrictJsonOptions options = {});

// Nesting depth of a value: 0 for a scalar, 1 for a flat array or object.
std::size_t json_depth(const Json& value);

}  // namespace kestrin
