/*
 * Checks how a dispatcher with one optional backend slot per model format picks the slot for a
 * file, forwards calls to it and answers policy questions, and how a job's thread count is
 * settled. The backends are recording fakes whose answers are set before the call, so a test can
 * tell a backend's own words from a refusal the dispatcher makes itself. The dispatchers share one
 * catalogue text with a single ONNX entry, "fast.bin". The last test needs no dispatcher and runs
 * a table over the thread functions.
 */
#include "lib/stem-engine/dispatch.h"

#include <gtest/gtest.h>

#include "lib/stem-engine/tests/fake_backend.h"
#include "lib/stem-engine/threads.h"

namespace vantorel_stem_engine {
namespace {

using testing::FakeBackend;

// One ONNX model whose file is named like a pack, to show the catalogue name wins.
std::shared_ptr<const vantorel_stem_models::Catalogue> catalogue() {
  constexpr const char* text = R"({"models": [{
      "id": "fast", "label": "F", "description": "d", "fileName": "fast.bin", "format": "onnx",
      "stemCount": 4, "sizeBytes": 1, "sha256": "", "originLabel": "o", "acceptanceVersion": 1,
      "licence": {"name": "n", "version": "v", "text": "t"}}]})";
  // The result is dereferenced without a check, so the JSON above has to stay one that the parser
  // accepts.
  return *vantorel_stem_models::Catalogue::parse(text);
}

// In order: segment seconds, default threads, maximum threads. Three differs from the fallback of
// one thread, so a 3 in an answer can only have come from this policy.
const BackendPolicy kInProcess{12.0, 3, 3};

TEST(FormatDispatch, NamesItsFilledSlots) {
  auto g = std::make_shared<FakeBackend>("g");
  auto o = std::make_shared<FakeBackend>("o");
  EXPECT_EQ(FormatDispatch(nullptr, nullptr, catalogue()).name(), "dispatch:none");
  EXPECT_EQ(FormatDispatch(g, nullptr, catalogue()).name(), "dispatch:ggml");
  EXPECT_EQ(FormatDispatch(nullptr, o, catalogue()).name(), "dispatch:onnx");
  EXPECT_EQ(FormatDispatch(g, o, catalogue()).name(), "dispatch:ggml+onnx");
}

TEST(FormatDispatch, FormatOfAModelFile) {
  FormatDispatch d(nullptr, nullptr, catalogue());
  struct Case {
    const char* path;
    std::expected<ModelFormat, std::string> want;
  };
  const Case cases[] = {
      {"/m/fast.bin", ModelFormat::onnx},  // the catalogue's name, whatever the extension
      {"/m/other.bin", ModelFormat::ggml},
      {"/m/mypack.BIN", ModelFormat::ggml},
      {"/m/pack.GgMl", ModelFormat::ggml},
      {"/m/x.onnx", ModelFormat::onnx},
      {"/m/\xff\xfe.bin", ModelFormat::ggml},  // not UTF-8: told by the extension alone
      {"/m/mypack.pt", std::unexpected("Could not tell which engine runs '/m/mypack.pt'")},
      {"/m/noextension", std::unexpected("Could not tell which engine runs '/m/noextension'")},
      {"/m/x.b\xffn", std::unexpected("Could not tell which engine runs '/m/x.b\xef\xbf\xbdn'")},
      {"", std::unexpected("Could not tell which engine runs ''")},
  };
  for (const auto& c : cases) EXPECT_EQ(d.format_of(c.path), c.want) << c.path;
}

TEST(FormatDispatch, SeparateGoesToTheSlotOfTheFilesFormat) {
  auto g = std::make_shared<FakeBackend>("g", kInProcess);
  // The fake fails with a text of its own, so the comparison below shows that the dispatcher
  // passes a backend's error on unchanged.
  g->separate_result = std::unexpected("the backend's own words");
  FormatDispatch d(g, nullptr, catalogue());
  SeparationRequest r;
  r.model_path = "/m/pack.bin";
  float seen = -1;
  EXPECT_EQ(d.separate(r, [&](float f) { seen = f; }),
            std::unexpected(std::string("the backend's own words")));
  // The fake reports 0.5 to the sink it is given, so this value proves that the caller's sink
  // reached the backend.
  EXPECT_EQ(seen, 0.5f);
  ASSERT_EQ(g->separated.size(), 1u);

  // The catalogue makes this file ONNX and that slot is empty. The call is refused instead of
  // being handed to the GGML slot, although the extension alone would lead there.
  r.model_path = "/m/fast.bin";
  EXPECT_EQ(d.separate(r, nullptr), std::unexpected(std::string(kUnsupportedFormatText)));
  r.model_path = "/m/pack.pt";
  EXPECT_EQ(d.separate(r, nullptr),
            std::unexpected(std::string("Could not tell which engine runs '/m/pack.pt'")));
  // Still the one entry from the first call: neither refusal reached the backend.
  EXPECT_EQ(g->separated.size(), 1u);
}

TEST(FormatDispatch, PoliciesSupportAndPreflight) {
  auto g = std::make_shared<FakeBackend>("g", kInProcess);
  g->preflight_result = std::unexpected("low");
  auto quiet = std::make_shared<FakeBackend>("o");  // answers no policy

  FormatDispatch ggml_only(g, nullptr, catalogue());
  EXPECT_EQ(ggml_only.policy()->default_threads, 3u);
  // The empty ONNX slot falls back to policy(), which asks the GGML slot.
  EXPECT_EQ(ggml_only.policy_for(ModelFormat::onnx)->max_threads, 3u);
  EXPECT_TRUE(ggml_only.supports_format(ModelFormat::ggml));
  EXPECT_FALSE(ggml_only.supports_format(ModelFormat::onnx));
  EXPECT_EQ(ggml_only.preflight(ModelFormat::ggml), std::unexpected(std::string("low")));
  // An empty slot passes preflight even though supports_format is false for it, and the "low" of
  // the GGML slot is not borrowed.
  EXPECT_TRUE(ggml_only.preflight(ModelFormat::onnx));

  // policy() asks the ONNX slot first; one without a policy gives the fallback, not GGML's.
  FormatDispatch both(g, quiet, catalogue());
  EXPECT_EQ(both.policy()->max_threads, 1u);
  EXPECT_FALSE(both.policy()->segment_seconds);
  EXPECT_EQ(both.policy_for(ModelFormat::ggml)->max_threads, 3u);
  EXPECT_EQ(both.policy_for(ModelFormat::onnx)->max_threads, 1u);

  // With both slots empty there is nobody to ask: the policy is the one-thread fallback and
  // preflight succeeds.
  FormatDispatch none(nullptr, nullptr, catalogue());
  EXPECT_EQ(none.policy()->default_threads, 1u);
  EXPECT_TRUE(none.preflight(ModelFormat::ggml));
}

TEST(JobThreadCount, RequestDefaultAndCaps) {
  const BackendPolicy ceiling2{12.0, 2, 2};
  // A default of 0 and a maximum above the general cap of 8, to reach both ends of the clamping.
  const BackendPolicy wide{std::nullopt, 0, 20};
  const BackendPolicy zero_max{std::nullopt, 5, 0};
  struct Case {
    std::optional<std::size_t> requested;
    std::optional<BackendPolicy> policy;
    std::size_t fallback;
    std::size_t want;
  };
  // A request of 0 counts as no request, so {0, none, 3} gives the fallback 3. The policy's
  // default goes before the fallback, and its maximum limits the result: 3 under ceiling2 gives 2.
  // A cap of 8 holds on top, so 16 under wide gives 8 and not 16. The result never drops below 1
  // here, even for a default or a maximum of 0.
  const Case cases[] = {
      {std::nullopt, ceiling2, 4, 2},
      {0, ceiling2, 4, 2},
      {3, ceiling2, 4, 2},
      {1, ceiling2, 4, 1},
      {16, ceiling2, 4, 2},
      {std::nullopt, wide, 4, 1},
      {16, wide, 4, 8},
      {std::nullopt, zero_max, 4, 1},
      {std::nullopt, std::nullopt, 4, 4},
      {16, std::nullopt, 4, 8},
      {0, std::nullopt, 3, 3},
  };
  for (const auto& c : cases) {
    // The 99 only labels an absent request in the failure message, to keep it apart from a real 0.
    EXPECT_EQ(job_thread_count(c.requested, c.policy, c.fallback), c.want)
        << c.requested.value_or(99) << " " << c.fallback;
  }
  // Four is both the answer when no count is given and the upper limit: 2 stays 2, 64 becomes 4.
  EXPECT_EQ(default_threads(std::nullopt), 4u);
  EXPECT_EQ(default_threads(2), 2u);
  EXPECT_EQ(default_threads(64), 4u);
}

}  // namespace
}  // namespace vantorel_stem_engine
