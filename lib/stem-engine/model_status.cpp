/*
 * Reports, for each pack in the catalogue, whether its file is there, sound and runnable.
 * Soundness is settled cheaply from a stored marker when that still describes the file, and
 * otherwise by a full validation that leaves a new marker for the next report. The per-pack check
 * runs under the models lock and first repairs an interrupted import; the full report calls it
 * once per pack and adds whether anything can run a separation. The rest turns the results into
 * JSON.
 */
#include "lib/stem-engine/model_status.h"

#include "lib/stem-engine/install.h"
#include "lib/stem-models/validation.h"
#include "platform/core/utf8.h"

namespace vantorel_stem_engine {

namespace sm = vantorel_stem_models;

namespace {

bool supported(const EngineContext& c, ModelFormat format) {
  if (c.backend) return c.backend->supports_format(format);
  // Without a backend the work falls to the external program, which is offered GGML packs only.
  return format == ModelFormat::ggml;
}

// A GGML pack whose marker still describes it and whose magic gives the catalogue's stem count
// is sound without hashing; otherwise it takes the full check (and a new marker when sound).
bool ggml_sound(const EngineContext& c, const sm::ModelSpec& spec, const Path& path,
                std::uint64_t size) {
  auto& fs = *c.fs;
  if (auto marker = sm::read_verified_marker(fs, path);
      marker && sm::still_describes(*marker, fs, path, size)) {
    const auto magic = sm::read_magic(fs, path);
    const std::uint32_t want = spec.model->stem_count;
    // The magic has to agree with this pack's stem count: a six-stem file in a four-stem slot
    // fails here and goes on to the full check, which compares the counts again.
    if ((magic == sm::kMagic4Stems && want == 4) || (magic == sm::kMagic6Stems && want == 6)) {
      return true;
    }
  }
  auto valid = sm::validate_model_file(fs, *c.catalogue, path);
  if (!valid) return false;
  const auto* pack = std::get_if<sm::GgmlPack>(&*valid);
  if (!pack || sm::pack_stem_count(*pack) != spec.model->stem_count) return false;
  // A hashing failure leaves the file sound; the next report simply hashes it again.
  if (auto digest = sm::sha256_file(fs, path)) sm::write_verified_marker(fs, path, size, *digest);
  return true;
}

bool onnx_sound(const EngineContext& c, const sm::ModelSpec& spec, const Path& path,
                std::uint64_t size) {
  auto& fs = *c.fs;
  // Unlike a GGML pack, an ONNX file must carry the catalogue's own digest to pass by marker. The
  // size is compared first because it costs nothing; any mismatch leads to the full validation
  // below, not straight to a refusal.
  if (size == spec.size_bytes()) {
    if (auto marker = sm::read_verified_marker(fs, path);
        marker && sm::still_describes(*marker, fs, path, size) &&
        sm::same_digest(marker->sha256, spec.sha256()) && sm::looks_like_onnx(fs, path)) {
      return true;
    }
  }
  auto digest = sm::validate_onnx_file(fs, path, spec);
  if (!digest) return false;
  sm::write_verified_marker(fs, path, size, *digest);
  return true;
}

}  // namespace

ModelInfo model_status_for(const EngineContext& c, const sm::ModelSpec& spec,
                           const Path& model_path) {
  // Held through any hashing as well, so others who need this lock may wait as long as a full
  // validation takes.
  std::lock_guard lock(c.state->models_lock);
  // Must come before the stat: a slot whose file survives only as its backup would otherwise be
  // reported as absent.
  recover_interrupted_import(*c.fs, model_path);
  ModelInfo info;
  info.name = spec.id();
  info.format = spec.format();
  info.expected_size_bytes = spec.size_bytes();
  info.catalogue = spec.model;
  info.stem_count = spec.model->stem_count;
  info.path = kestrin::lossy_utf8(model_path.string());
  const bool can_run = supported(c, spec.format());
  auto st = c.fs->stat(model_path);
  if (!st) {
    info.state = can_run ? "absent" : "unsupported";
    return info;
  }
  info.size_bytes = st->size;
  const bool sound = spec.format() == ModelFormat::ggml ? ggml_sound(c, spec, model_path, st->size)
                                                        : onnx_sound(c, spec, model_path, st->size);
  // Damage outranks lack of support: a broken file in a format that cannot run here is "corrupt",
  // not "unsupported".
  if (!sound) {
    info.state = "corrupt";
    return info;
  }
  info.state = can_run ? "present" : "unsupported";
  // Read after the soundness check, which may just have written the marker. A sound GGML pack with
  // another digest is still "present" but does not match, and so is one whose marker cannot be
  // read.
  if (st->size == spec.size_bytes()) {
    const auto marker = sm::read_verified_marker(*c.fs, model_path);
    info.matches_catalogue = marker && sm::same_digest(marker->sha256, spec.sha256());
  }
  return info;
}

ModelStatus full_model_status(const EngineContext& c) {
  ModelStatus status;
  // The lock is taken and released for each pack, so a file may change between two entries of the
  // same report.
  for (const auto& spec : c.catalogue->specs()) {
    status.models.push_back(model_status_for(c, spec, sm::spec_model_path(c.models_dir, spec)));
  }
  if (c.backend) {
    status.sidecar_available = c.backend->supports_format(ModelFormat::ggml) ||
                               c.backend->supports_format(ModelFormat::onnx);
  } else {
    // The tests run in this order so that an absent or empty locator is never called; either one
    // counts as unavailable.
    status.sidecar_available = c.sidecar_locator && *c.sidecar_locator && (*c.sidecar_locator)();
  }
  return status;
}

kestrin::Json to_json(const ModelInfo& i) {
  kestrin::Json j = kestrin::Json::object();
  j["name"] = i.name;
  j["state"] = i.state;
  j["format"] = to_string(i.format);
  j["size_bytes"] = i.size_bytes;
  j["expected_size_bytes"] = i.expected_size_bytes;
  j["catalogue"] = i.catalogue ? sm::to_json(*i.catalogue) : kestrin::Json(nullptr);
  j["matches_catalogue"] = i.matches_catalogue;
  j["stem_count"] = i.stem_count;
  j["path"] = i.path;
  return j;
}

kestrin::Json to_json(const ModelStatus& s) {
  kestrin::Json models = kestrin::Json::array();
  for (const auto& m : s.models) models.push_back(to_json(m));
  return kestrin::Json{{"models", std::move(models)}, {"sidecar_available", s.sidecar_available}};
}

}  // namespace vantorel_stem_engine
