/*
 * Gives tests a backend with fixed answers: the name, policy and formats come from the
 * constructor, and the results from public fields a test sets before the call.
 */
#pragma once
// A backend that records what it is asked and answers as told.

#include <string>
#include <vector>

#include "lib/stem-engine/backend.h"

namespace vantorel_stem_engine::testing {

class FakeBackend : public PreparedAudioBackend {
 public:
  explicit FakeBackend(std::string name, std::optional<BackendPolicy> policy = std::nullopt,
                       std::vector<ModelFormat> formats = {ModelFormat::ggml})
      : name_(std::move(name)), policy_(policy), formats_(std::move(formats)) {}

  BackendResult separate(SeparationRequest& request, ProgressSink progress) const override {
    // Recorded before the result is returned, so calls told to fail are counted too.
    separated.push_back(request.model_path);
    if (progress) progress(0.5f);
    return separate_result;
  }
  std::string name() const override { return name_; }
  std::optional<BackendPolicy> policy() const override { return policy_; }
  // The same policy for each format, so it can't show which format was asked for.
  std::optional<BackendPolicy> policy_for(ModelFormat) const override { return policy_; }
  bool supports_format(ModelFormat f) const override {
    for (auto x : formats_) {
      if (x == f) return true;
    }
    return false;
  }
  BackendResult preflight(ModelFormat) const override { return preflight_result; }

  // A default-constructed result holds success; assign an unexpected text to make the call fail.
  BackendResult separate_result;
  BackendResult preflight_result;
  // Mutable because separate() is const but has to record its calls.
  mutable std::vector<std::filesystem::path> separated;

 private:
  std::string name_;
  std::optional<BackendPolicy> policy_;
  std::vector<ModelFormat> formats_;
};

}  // namespace vantorel_stem_engine::testing
