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

}  // namespace
}  // namespace kestrin
