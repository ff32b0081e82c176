#pragma once
// The backend the engine holds: one slot per weight format, each call forwarded to the backend
// of the model's format. A separation tells the format from the model file itself (its catalogue
// name, else its extension), never from the caller.

#include <memory>

#include "lib/stem-engine/backend.h"
#include "lib/stem-models/catalogue.h"

namespace vantorel_stem_engine {

inline constexpr char kUnsupportedFormatText[] = "This splitter pack can't run on this device.";

// Used when neither slot has a policy to give.
inline const BackendPolicy kFallbackPolicy{std::nullopt, 1, 1};

class FormatDispatch final : public PreparedAudioBackend {
 public:
  FormatDispatch(std::shared_ptr<const PreparedAudioBackend> ggml,
                 std::shared_ptr<const PreparedAudioBackend> onnx,
                 std::shared_ptr<const vantorel_stem_models::Catalogue> catalogue);

  BackendResult separate(SeparationRequest& request, ProgressSink progress) const override;
  std::string name() const override;
  // Never none: the fallback policy when no slot answers.
  std::optional<BackendPolicy> policy() const override;
  std::optional<BackendPolicy> policy_for(ModelFormat format) const override;
  bool supports_format(ModelFormat format) const override;
  BackendResult preflight(ModelFormat format) const override;

  // The format a model file runs as; "Could not tell which engine runs '{}'" when none.
  std::expected<ModelFormat, std::string> format_of(const std::filesystem::path& model) const;

 private:
  const std::shared_ptr<const PreparedAudioBackend>& slot(ModelFormat format) const {
    return format == ModelFormat::ggml ? ggml_ : onnx_;
  }
  std::shared_ptr<const PreparedAudioBackend> ggml_;
  std::shared_ptr<const PreparedAudioBackend> onnx_;
  std::shared_ptr<const vantorel_stem_models::Catalogue> catalogue_;
};

}  // namespace vantorel_stem_engine
