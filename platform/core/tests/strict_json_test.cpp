/*
 * Feeds texts to the strict JSON reader and checks the value or the exact error it returns.
 * Numbers, member order and escapes are covered first, then refusals, duplicate names in large
 * objects, the nesting limit and the reported position. Messages are compared word for word, so
 * rewording one in the reader breaks these tests.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/core/strict_json.h"

namespace kestrin {
namespace {

TEST(StrictJson, KeepsIntegersExact) {
  // The largest unsigned and the smallest signed 64-bit values; going through a double would round
  // the first.
  auto v = parse_strict_json(R"({"a":18446744073709551615,"b":-9223372036854775808,"c":0})");
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_TRUE((*v)["a"].is_number_unsigned());
  EXPECT_EQ((*v)["a"].get<std::uint64_t>(), 18446744073709551615ull);
  EXPECT_TRUE((*v)["b"].is_number_integer());
  EXPECT_EQ((*v)["b"].get<std::int64_t>(), INT64_MIN);
  // Beyond 64 bits, fractions and exponents are floats, never integers.
  for (const char* t : {"18446744073709551616", "1.7e12", "1700000000000.0", "1E2"}) {
    auto f = parse_strict_json(t);
    ASSERT_TRUE(f) << t;
    EXPECT_TRUE(f->is_number_float()) << t;
  }
  EXPECT_EQ(parse_strict_json("1.50")->dump(), "1.5");
  // A number too small for a double becomes zero, while one too large, such as 1e400, is refused.
  EXPECT_EQ(parse_strict_json("1e-400")->get<double>(), 0.0);
}

TEST(StrictJson, KeepsMemberOrderAndText) {
  auto v = parse_strict_json("{\"b\":1,\"a\":\"caf\\u00e9 \\ud83d\\ude00\\n\",\"c\":[]}");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->dump(), "{\"b\":1,\"a\":\"café 😀\\n\",\"c\":[]}");
}

// A null message marks a text that must be accepted.
struct Bad {
  const char* text;
  const char* message;
};

TEST(StrictJson, RefusesWhatALenientReaderWouldGuess) {
  // Whitespace after the value is allowed, any other trailing text isn't. A lone surrogate is
  // refused both as an escape and as raw bytes, with different messages.
  const Bad cases[] = {
      {R"({"id":"a","id":"b"})", "duplicate field `id`"},
      {R"({"x":{"k":1,"k":2}})", "duplicate field `k`"},
      {R"({"a":1} x)", "trailing characters"},
      {"{\"a\":1}\n\n", nullptr},
      {"", "EOF while parsing a value"},
      {"[1,]", "trailing comma"},
      {"01", "invalid number"},
      {"1e400", "number out of range"},
      {"\"\\ud800\"", "unexpected end of hex escape"},
      {"\"\xff\"", "invalid unicode code point"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string"},
      {"{\"a\" 1}", "expected `:`"},
      {"nul", "EOF while parsing a value"},
  };
  for (const auto& c : cases) {
    auto v = parse_strict_json(c.text);
    if (!c.message) {
      EXPECT_TRUE(v) << c.text;
      continue;
    }
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error().message, c.message) << c.text;
  }
}

// Large objects check duplicates another way than small ones; both must refuse them, at any
// depth, with siblings and nesting kept apart.
TEST(StrictJson, RefusesDuplicatesInLargeObjects) {
  // Yields members `from` up to but not including `to`, each with a leading comma so they can
  // follow an existing member.
  auto members = [](int from, int to) {
    std::string out;
    for (int i = from; i < to; ++i) out += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
    return out;
  };
  // Holds k0 to k49, 50 members, and is left without its closing brace so that a case can append
  // more.
  const std::string big = "{\"k0\":0" + members(1, 50);
  struct Case {
    std::string text;
    bool ok;
  };
  // The same name in siblings or in a parent and its child is fine. In the last case the repeated
  // k3 comes after a nested object has closed, so the outer object's names must survive the nested
  // one.
  const Case cases[] = {
      {big + "}", true},
      {big + ",\"k0\":1}", false},
      {big + ",\"k49\":1}", false},
      {"[" + big + "}," + big + "}]", true},
      {"{\"k0\":" + big + "},\"k1\":1}", true},
      {"{\"k0\":" + big + ",\"k7\":2}}", false},
      {big + ",\"x\":{\"k0\":" + big + "}},\"k3\":3}", false},
  };
  for (const auto& c : cases) {
    auto v = parse_strict_json(c.text);
    EXPECT_EQ(static_cast<bool>(v), c.ok) << c.text.substr(0, 80);
    // Reads the error only if there is one, as the check above doesn't stop the test.
    if (!c.ok && !v) {
      EXPECT_TRUE(v.error().message.starts_with("duplicate field `k")) << c.text;
    }
  }
  EXPECT_EQ(parse_strict_json(big + "}")->size(), 50u);
}

// 128 open arrays pass and 129 don't; json_depth counts the same way, with a bare number at depth
// 0.
TEST(StrictJson, CapsNesting) {
  std::string ok(128, '['), deep(129, '[');
  ok += std::string(128, ']');
  deep += std::string(129, ']');
  EXPECT_TRUE(parse_strict_json(ok));
  auto v = parse_strict_json(deep);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message, "recursion limit exceeded");
  EXPECT_EQ(json_depth(*parse_strict_json(ok)), 128u);
  EXPECT_EQ(json_depth(Json(5)), 0u);
}

TEST(StrictJson, ReportsWhereReadingStopped) {
  auto v = parse_strict_json("{\n  \"a\": 1,\n  \"a\": 2\n}");
  ASSERT_FALSE(v);
  // Lines count from 1. Column 6 is the colon after the second "a", so the name has been read in
  // full by then.
  EXPECT_EQ(v.error().text(), "duplicate field `a` at line 3 column 6");
  auto e = parse_strict_json("");
  EXPECT_EQ(e.error().text(), "EOF while parsing a value at line 1 column 0");
}

}  // namespace
}  // namespace kestrin
