/*
 * Routes separation calls to one of two backends, chosen by the weight format of the model. A
 * separation works the format out from the model's file name, picks the matching slot and forwards
 * the request; either slot may be empty. The other calls take a format from the caller, or none.
 */
#include "lib/stem-engine/dispatch.h"

#include <fmt/format.h>

#include "platform/core/utf8.h"

namespace vantorel_stem_engine {

FormatDispatch::FormatDispatch(std::shared_ptr<const PreparedAudioBackend> ggml,
                               std::shared_ptr<const PreparedAudioBackend> onnx,
                               std::shared_ptr<const vantorel_stem_models::Catalogue> catalogue)
    : ggml_(std::move(ggml)), onnx_(std::move(onnx)), catalogue_(std::move(catalogue)) {}

std::string FormatDispatch::name() const {
  if (ggml_ && onnx_) return "dispatch:ggml+onnx";
  if (ggml_) return "dispatch:ggml";
  if (onnx_) return "dispatch:onnx";
  return "dispatch:none";
}

std::optional<BackendPolicy> FormatDispatch::policy() const {
  // The onnx backend speaks for the whole dispatch when held; ggml is asked only when the onnx
  // slot is empty.
  const auto& backend = onnx_ ? onnx_ : ggml_;
  if (backend) {
    if (auto p = backend->policy()) return p;
  }
  return kFallbackPolicy;
}

std::optional<BackendPolicy> FormatDispatch::policy_for(ModelFormat format) const {
  if (const auto& backend = slot(format)) {
    if (auto p = backend->policy()) return p;
  }
  // A slot that is empty or has no policy falls back to the general one, so ggml can receive the
  // onnx backend's policy.
  return policy();
}

bool FormatDispatch::supports_format(ModelFormat format) const {
  return slot(format) != nullptr;
}

BackendResult FormatDispatch::preflight(ModelFormat format) const {
  // An empty slot counts as success, so this call does not tell whether a format can run;
  // supports_format does.
  if (const auto& backend = slot(format)) return backend->preflight(format);
  return {};
}

std::expected<ModelFormat, std::string> FormatDispatch::format_of(
    const std::filesystem::path& model) const {
  const std::string name = model.filename().string();
  if (!name.empty() && kestrin::valid_utf8(name) && catalogue_) {
    // An exact catalogue name wins over the extension, and the file's contents are not read.
    for (const auto& spec : catalogue_->specs()) {
      if (spec.file_name() == name) return spec.format();
    }
  }
  // "Mix.ONNX" gives ".ONNX", then "onnx". A file named just ".onnx" has no extension and is
  // refused.
  std::string ext = model.extension().string();
  if (!ext.empty() && kestrin::valid_utf8(ext)) {
    ext.erase(0, 1);  // the dot
    for (char& c : ext) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    if (ext == "bin" || ext == "ggml") return ModelFormat::ggml;
    if (ext == "onnx") return ModelFormat::onnx;
  }
  return std::unexpected(
      fmt::format("Could not tell which engine runs '{}'", kestrin::lossy_utf8(model.string())));
}

BackendResult FormatDispatch::separate(SeparationRequest& request, ProgressSink progress) const {
  auto format = format_of(request.model_path);
  if (!format) return std::unexpected(format.error());
  const auto& backend = slot(*format);
  if (!backend) return std::unexpected(kUnsupportedFormatText);
  return backend->separate(request, std::move(progress));
}

}  // namespace vantorel_stem_engine
