#pragma once

// Names, member paths and the quoted form of texts in messages. Pure functions: nothing here
// touches a file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "lib/library/error.h"
#include "lib/library/forms.h"

namespace kestrin::library {

using NameSet = std::unordered_set<std::string>;

// Unicode NFC, then (when `lower`) the default full lower-case mapping. Two names clash when their
// folds are equal.
std::string fold(std::string_view text, bool lower);

// The text between double quotes with `"`, `\`, tab, CR, LF and NUL escaped by a backslash and
// other control, non-printable or combining characters as \u{hex}.
std::string quoted_form(std::string_view text);

// Cleans a requested name (trims white space and U+FEFF, NFC) and checks it.
// Errors: invalid-name "the name is empty" / "{} has a slash or a control character" /
// "{} is longer than {} bytes".
Result<std::string> validate_name(std::string_view name, std::optional<std::uint32_t> max_bytes);

// Checks a member path: relative, "/"-separated, no control characters, no empty, "." or ".."
// segment, no segment ending in a space or a full stop. Error: invalid-path "{}: {reason}".
Result<void> validate_member_path(std::string_view path);

// base + " " + n + ext, the base cut (at a character boundary) so the whole fits max_bytes, then
// trimmed at its end. May begin with a space when nothing of the base is left.
std::string numbered(std::string_view base, std::string_view ext, std::uint32_t n,
                     std::optional<std::uint32_t> max_bytes);

// The shared clash rule of import, rename and restore: the name, or a numbered one ("Kick 2")
// where the kind keeps both and the caller did not refuse; `second` tells whether it was numbered.
// Error: name-taken with the name as detail.
Result<std::pair<std::string, bool>> resolve_name_clash(const KindRegistration& kind,
                                                        const std::string& name,
                                                        OnNameClash on_clash,
                                                        const NameSet& in_use);

// A free numbered device locator beside `locator` ("sounds/kick 2.pcm"), or none.
std::optional<std::string> keep_both_locator(std::string_view locator, const KindRegistration& kind,
                                             const NameSet& occupied_folded);

// The kind's rename rule. Error: relocation-refused.
Result<void> check_relocation(const KindRegistration& kind, std::string_view current_name,
                              std::string_view new_name);

// ---- text helpers -------------------------------------------------------------------------------

bool is_white_space(char32_t c);  // Unicode White_Space
bool is_control(char32_t c);      // U+0000-U+001F, U+007F-U+009F
// Trims Unicode white space from both ends.
std::string trim_white(std::string_view text);
bool is_blank(std::string_view text);  // empty or only white space
bool has_white_space_or_control(std::string_view text);
// Decodes the code point at `i` and moves `i` past it (U+FFFD for an invalid sequence).
char32_t next_code_point(std::string_view text, std::size_t& i);
// Bytes as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Splits a file name at its last full stop when that is not its first character: {stem, ext}
// with ext including the full stop; otherwise {name, ""}.
std::pair<std::string, std::string> split_extension(std::string_view file_name);

}  // namespace kestrin::library
