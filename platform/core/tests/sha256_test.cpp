/*
 * Checks the digest against known values, both in one call and in pieces, and the Base64 pair in
 * both directions, including the texts that decoding must refuse.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/core/encoding.h"
#include "platform/core/sha256.h"

namespace kestrin {
namespace {

std::string hex_of(std::string_view s) {
  return to_hex(Sha256::of({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}));
}

TEST(Sha256, KnownVectors) {
  EXPECT_EQ(hex_of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex_of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Streaming in pieces gives the one-shot digest.
  std::string million(1000000, 'a');
  // 1,000,000 bytes make 244 pieces of 4096 and a last one of 576, so the final update is a short
  // one.
  Sha256 h;
  for (std::size_t i = 0; i < million.size(); i += 4096)
    h.update(million.data() + i, std::min<std::size_t>(4096, million.size() - i));
  EXPECT_EQ(to_hex(h.finish()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // The bits split into 62, 63 and 60, which gives "+", "/" and "8", so both symbols of the
  // standard alphabet appear.
  const std::uint8_t b[] = {0xfb, 0xff};
  EXPECT_EQ(to_base64(b), "+/8=");
}

TEST(Base64, RoundTripsAndRefusesMalformedText) {
  // Lengths 0 to 6 cover each remainder modulo 3, hence no padding, "==" and "=".
  for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    std::vector<std::uint8_t> bytes(s.begin(), s.end());
    auto back = from_base64(to_base64(bytes));
    ASSERT_TRUE(back) << s;
    EXPECT_EQ(*back, bytes);
  }
  EXPECT_EQ(*from_base64("+/8="), (std::vector<std::uint8_t>{0xfb, 0xff}));
  for (const char* bad : {"Zm9", "Zm9v!", "Z===", "Zm=v", "-_8="})
    EXPECT_FALSE(from_base64(bad)) << bad;
}

TEST(Base64, ReadsOnlyTheCanonicalSpelling) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;  // nothing: refused
  };
  // "YQ==" and "YR==" differ in the four low bits that the single byte doesn't use; accepting both
  // would give one value two spellings.
  const Case cases[] = {
      {"YQ==", std::string("a")},   {"YWI=", std::string("ab")},
      {"YQ", std::nullopt},        // no padding
      {"YR==", std::nullopt},      // unused bits set
      {"YWJ=", std::nullopt},      // unused bits set
      {"YQ==YWJj", std::nullopt},  // padding before the last group
      {"YWJj\nYWJj", std::nullopt}, {"YW Jj", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = from_base64(c.text);
    // Reached after the assertion above, so a value here means one was expected.
    ASSERT_EQ(got.has_value(), c.bytes.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(std::string(got->begin(), got->end()), *c.bytes) << c.text;
    }
  }
}

}  // namespace
}  // namespace kestrin
