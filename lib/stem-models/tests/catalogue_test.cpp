/*
 * Checks the catalogue reader from three sides: a well-formed three-model document and its
 * lookups, one entry written back to JSON, and a table of documents that must be refused. The
 * first test uses the shared test catalogue, while the other two wrap a list of members in a
 * minimal document, so that each bad case differs from a good entry in one place.
 */
#include "lib/stem-models/catalogue.h"

#include <gtest/gtest.h>

#include "lib/stem-models/testing/test_catalogue.h"

namespace vantorel_stem_models {
namespace {

const testing::TestModel kModel{100, std::string(64, 'a')};

// In the format string a doubled brace prints one brace, so the members land inside a single
// object in the models array.
std::string one_model(std::string_view members) {
  return fmt::format(R"({{"models": [{{{}}}]}})", members);
}

// Leaves out format and originUrl, the two members an entry may omit. The size is 2^64 - 1, the
// largest a std::uint64_t holds. The refusal cases edit this text by searching for exact
// spellings, so its spacing and the place of id at the front matter.
constexpr std::string_view kGood =
    R"("id": "m", "label": "L", "description": "D", "fileName": "m.bin", "stemCount": 4,
       "sizeBytes": 18446744073709551615, "sha256": "ab", "originLabel": "o",
       "acceptanceVersion": 1, "licence": {"name": "n", "version": "v", "text": "t"})";

TEST(Catalogue, ReadsEntriesInOrderWithDefaults) {
  const auto cat = testing::test_catalogue(kModel, kModel, kModel);
  ASSERT_EQ(cat->models().size(), 3u);
  EXPECT_EQ(cat->models()[0].format, ModelFormat::onnx);
  // The 6-stem entry names no format: it reads as ggml. Unknown keys are skipped.
  EXPECT_EQ(cat->models()[2].format, ModelFormat::ggml);
  EXPECT_FALSE(cat->models()[1].origin_url.has_value());
  EXPECT_EQ(cat->models()[1].licence.version, "demucs-mit-2023");

  ASSERT_EQ(cat->specs().size(), 3u);
  // Compares addresses: the lookup must return the element inside specs(), not a copy.
  EXPECT_EQ(cat->spec_by_name("htdemucs-4s"), &cat->specs()[1]);
  EXPECT_EQ(cat->spec_by_name("HTDEMUCS-4S"), nullptr);
  EXPECT_EQ(cat->spec_by_name(" htdemucs-4s"), nullptr);

  const auto& six = cat->specs()[2].stems;
  ASSERT_EQ(six.size(), 6u);
  EXPECT_EQ(six[4].key, "guitar");
  EXPECT_EQ(six[5].file_name, "target_5_piano.wav");
  EXPECT_EQ(cat->specs()[1].stems.size(), 4u);
  EXPECT_EQ(cat->specs()[1].stems[3].file_name, "target_3_vocals.wav");
  EXPECT_EQ(spec_model_path("/d/models", cat->specs()[1]),
            "/d/models/ggml-model-htdemucs-4s-f16.bin");
}

TEST(Catalogue, EntryJsonKeepsTheCatalogueKeysAndLargeSizes) {
  auto cat = Catalogue::parse(one_model(kGood));
  ASSERT_TRUE(cat) << cat.error();
  const auto j = to_json((*cat)->models()[0]);
  // Collected in iteration order, so the comparison below checks the order of the keys as well as
  // their names.
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "label", "description", "fileName", "format",
                                            "stemCount", "sizeBytes", "sha256", "originUrl",
                                            "originLabel", "acceptanceVersion", "licence"}));
  // This value does not fit a signed 64-bit integer, and a double would round it, so it survives
  // only if it stays unsigned from parsing to output.
  EXPECT_EQ(j["sizeBytes"].get<std::uint64_t>(), 18446744073709551615ull);
  EXPECT_TRUE(j["originUrl"].is_null());
  EXPECT_EQ(j["format"], "ggml");
}

TEST(Catalogue, RefusesBadDocuments) {
  struct Case {
    std::string text;
    std::string message_part;
  };
  // The replacement lengths match the text they remove: "stemCount": 4 is 14 characters with its
  // quotes, and "text": "t" is 11. Cutting from "label" onwards drops id, the first member.
  const std::string good(kGood);
  const Case cases[] = {
      {one_model(good + R"(, "id": "again")"), "duplicate field `id`"},
      {R"({"models": [], "models": []})", "duplicate field `models`"},
      {one_model(good.substr(good.find("\"label\""))), "missing field `id` in models[0]"},
      {one_model(
           std::string(kGood).replace(good.find("\"stemCount\": 4"), 14, R"("stemCount": "4")")),
       "`stemCount`"},
      {one_model(good + R"(, "format": "pt")"), "unknown variant `pt`"},
      {one_model(
           std::string(kGood).replace(good.find("\"stemCount\": 4"), 14, R"("stemCount": 5)")),
       "Unsupported catalogue stem count"},
      {one_model(std::string(kGood).replace(good.find("\"text\": \"t\""), 11, R"("txt": "t")")),
       "missing field `text` in models[0].licence"},
      {R"({"models": {}})", "`models`"},
      {R"({"$comment": "no models"})", "missing field `models`"},
      {R"([1])", "the catalogue"},
      {one_model(good) + "x", "trailing"},
  };
  // Each message is matched by a fragment, so the rest of its wording may change. A document that
  // parses stops the test at once, since there is no error to read; a wrong message lets the
  // remaining cases run.
  for (const auto& c : cases) {
    auto r = Catalogue::parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().find(c.message_part), std::string::npos) << r.error();
  }
}

}  // namespace
}  // namespace vantorel_stem_models
