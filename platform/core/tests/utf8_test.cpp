/*
 * Runs tables of byte strings through the UTF-8 checks and the repair, covering ill-formed
 * sequences and characters that are well-formed but not printable.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/utf8.h"

namespace kestrin {
namespace {

TEST(Utf8, OnlyWellFormedTextIsValidAndTheRestIsRepaired) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string lossy;
  };
  // An ill-formed sequence becomes a single U+FFFD here, even when it is three or four bytes long.
  // The text with a NUL is built with its length, since the literal alone would end at that byte.
  const std::vector<Case> cases = {
      {"plain", true, "plain"},
      {"caf\xc3\xa9 \xf0\x9f\x8e\xb5", true, "caf\xc3\xa9 \xf0\x9f\x8e\xb5"},
      {std::string("a\0b", 3), true, std::string("a\0b", 3)},
      {"\xff", false, "\xef\xbf\xbd"},
      {"\xc0\xaf", false, "\xef\xbf\xbd"},          // overlong "/"
      {"\xed\xa0\x80", false, "\xef\xbf\xbd"},      // a surrogate
      {"\xf4\x90\x80\x80", false, "\xef\xbf\xbd"},  // past U+10FFFF
      {"ab\xe2\x82", false, "ab\xef\xbf\xbd"},      // cut short
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(lossy_utf8(c.bytes), c.lossy) << c.bytes;
  }
}

TEST(Utf8, PrintableTextHoldsNoControlCharacter) {
  // Being valid isn't enough: "\xc2\x85" decodes to U+0085, a control character, and is refused,
  // while "\xc2\xa0" decodes to U+00A0 and passes. Empty text passes as well.
  const std::pair<std::string, bool> cases[] = {
      {"Take 1", true},
      {"caf\xc3\xa9 \xf0\x9f\x8e\xb8", true},
      {"", true},
      {"a\nb", false},
      {"a\tb", false},
      {std::string("a\0b", 3), false},
      {"\x1b[31m", false},
      {"\x7f", false},
      {"\xc2\x85", false},      // NEL
      {"\xc2\x9b", false},      // CSI
      {"\xc2\xa0", true},       // a no-break space is shown
      {"\xe2\x80\xa8", false},  // line separator
      {"\xe2\x80\xae", false},  // right-to-left override
      {"\xe2\x81\xa6", false},  // left-to-right isolate
      {"\xe2\x80\x8d", true},   // the joiner of emoji sequences
      {"\xff", false},          // not UTF-8
  };
  for (const auto& [text, printable] : cases) EXPECT_EQ(printable_utf8(text), printable) << text;
}

}  // namespace
}  // namespace kestrin
