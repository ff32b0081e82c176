/*
 * Checks how command arguments are read from JSON and how a request body becomes an argument
 * object. The argument tests compare whole error messages, so a change of wording fails them as
 * surely as a change of behaviour. The body tests sit close to the size and nesting limits, on
 * both sides of the latter.
 */
#include <gtest/gtest.h>

#include "platform/core/args.h"
#include "platform/core/bridge_body.h"

namespace kestrin {
namespace {

// An empty result means nothing was thrown. Exceptions other than ArgError pass through and fail
// the test.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const ArgError& e) {
    return e.what();
  }
  return "";
}

TEST(Args, ReaderMessagesFollowTheJsonReaderWording) {
  struct Case {
    Json value;
    std::function<void(const Args&)> read;
    std::string reason;
  };
  // A value of the wrong kind is an "invalid type", while an integer outside the target's range is
  // an "invalid value": 300 does not fit u8, which ends at 255.
  const Case cases[] = {
      {true, [](const Args& a) { a.required<std::string>("k"); },
       "invalid type: boolean `true`, expected a string"},
      {1.5, [](const Args& a) { a.required<std::uint32_t>("k"); },
       "invalid type: floating point `1.5`, expected u32"},
      {-1, [](const Args& a) { a.required<std::uint64_t>("k"); },
       "invalid value: integer `-1`, expected u64"},
      {300, [](const Args& a) { a.required<std::uint8_t>("k"); },
       "invalid value: integer `300`, expected u8"},
      {"x", [](const Args& a) { a.required<std::vector<std::string>>("k"); },
       "invalid type: string \"x\", expected a sequence"},
      {Json::array({"a", 2}), [](const Args& a) { a.required<std::vector<std::string>>("k"); },
       "invalid type: integer `2`, expected a string"},
      {Json::object(), [](const Args& a) { a.required<bool>("k"); },
       "invalid type: map, expected a boolean"},
      {nullptr, [](const Args& a) { a.optional<std::string>("k", NullPolicy::kRefuse); },
       "invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    Json args = {{"k", c.value}};
    Args a("cmd", args);
    EXPECT_EQ(error_of([&] { c.read(a); }), "invalid args `k` for command `cmd`: " + c.reason);
  }
}

TEST(Args, ReadsValuesAndAppliesTheNullPolicy) {
  // The first number is the largest 64-bit unsigned value; a detour through a signed integer or a
  // double would change it.
  Json args = {{"n", 18446744073709551615ull}, {"s", "x"}, {"z", nullptr}, {"i", -5}};
  Args a("cmd", args);
  EXPECT_EQ(a.required<std::uint64_t>("n"), 18446744073709551615ull);
  EXPECT_EQ(a.required<std::int32_t>("i"), -5);
  EXPECT_EQ(a.optional<std::string>("s"), "x");
  EXPECT_EQ(a.optional<std::string>("missing"), std::nullopt);
  // By default an optional read treats null like a missing key; `kRefuse`, tested above, turns it
  // into an error.
  EXPECT_EQ(a.optional<std::string>("z"), std::nullopt);
  EXPECT_EQ(a.required<std::optional<std::string>>("z"), std::nullopt);
  EXPECT_EQ(error_of([&] { a.required<std::string>("missing"); }),
            "invalid args `missing` for command `cmd`: command cmd missing required key missing");
  EXPECT_EQ(&a.required_json("s"), &args["s"]);  // in place, not a copy
  EXPECT_EQ(error_of([&] { a.required_json("missing"); }),
            "invalid args `missing` for command `cmd`: command cmd missing required key missing");
}

TEST(BridgeBody, ReadsAnObjectWithinTheLimits) {
  // Inside the outer object, 129 arrays make 130 levels, which is refused. The later `substr(2,
  // size - 4)` drops two brackets from each end, leaving 127 arrays plus the object: exactly 128
  // levels, which is accepted.
  const std::string deep = std::string(129, '[') + std::string(129, ']');
  struct Case {
    std::string body;
    std::string error;  // empty: read
  } cases[] = {
      {"", ""},
      {" {\"a\": [1, {\"b\": null}]} ", ""},
      {"[1, 2]", "the request body is not a JSON object"},
      {"\"text\"", "the request body is not a JSON object"},
      {"{\"a\": 1", "the request body is not a JSON object"},
      {"{\"x\": " + deep + "}", "the request body is nested deeper than 128 levels"},
      {"{\"x\": " + deep.substr(2, deep.size() - 4) + "}", ""},
      {"{" + std::string(kMaxJsonBody, ' ') + "}", "the request body is larger than 4194304 bytes"},
  };
  for (const auto& c : cases) {
    auto r = parse_json_args(c.body);
    EXPECT_EQ(r ? "" : r.error(), c.error) << c.body.substr(0, 40);
    // An empty body is accepted as well, and must still yield an object.
    EXPECT_TRUE(!r || r->is_object());
  }
  // Many members, each read once: member order is kept.
  std::string wide = "{";
  // The text comes to about 2.1 million bytes, under the size limit, so only the number of members
  // is put to the test.
  for (int i = 0; i < 200'000; ++i) wide += (i ? ",\"" : "\"") + std::to_string(i) + "\":0";
  auto r = parse_json_args(wide + "}");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 200'000u);
  EXPECT_EQ(r->begin().key(), "0");
  // Sorted keys would end with "99999", so this is the check that proves insertion order; "0"
  // comes first either way.
  EXPECT_EQ((--r->end()).key(), "199999");
}

}  // namespace
}  // namespace kestrin
