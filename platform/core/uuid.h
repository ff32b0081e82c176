#pragma once

#include <string>
#include <string_view>

namespace kestrin {

// A random (version 4) UUID in canonical form: 36 characters, lower-case hexadecimal digits in
// groups of 8-4-4-4-12 joined by hyphens.
std::string new_uuid_v4();

// True when the text is a UUID written exactly in canonical form (any version). Spellings that
// name the same UUID otherwise (upper case, braces, no hyphens, URN) are not canonical.
bool is_canonical_uuid(std::string_view text);

}  // namespace kestrin
