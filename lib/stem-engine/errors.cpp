/*
 * Sorts the engine's failure texts into the short codes the page branches on. The text is
 * lower-cased first, then compared with fixed phrases from top to bottom, and the first match
 * decides, so the order of the tests is part of the result. A text that matches nothing becomes
 * "io". The reply pairs the code with the message in its original case, so rewording a failure
 * elsewhere in the engine can change its code.
 */
#include "lib/stem-engine/errors.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "platform/core/utf8.h"

namespace vantorel_stem_engine {

namespace {

std::string lower(std::string_view text) {
  // Must start empty, since toUTF8String appends to it.
  std::string out;
  icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

bool has(std::string_view t, std::string_view part) {
  return t.find(part) != std::string_view::npos;
}

}  // namespace

std::string_view error_code_for(std::string_view text) {
  const std::string s = lower(text);
  // Views s, which lives until the return; the codes handed back are literals and outlast both.
  const std::string_view t(s);
  // Has to come before the general "download" test: "Download cancelled. Partial download
  // removed." begins with that word too and would become "download_failed".
  if (t == "cancelled" || t == "interrupted" || t.starts_with("download cancelled")) {
    return "cancelled";
  }
  if (t == "busy" || t == "cannot clear a running job" ||
      t.starts_with("wait for the current separation")) {
    return "busy";
  }
  if ((has(t, "model install") && (has(t, "in progress") || has(t, "finish"))) ||
      has(t, "is already installing") || has(t, "to finish installing")) {
    return "install_in_progress";
  }
  if (t.starts_with("unknown separation model") || t.starts_with("unknown model")) {
    return "unknown_model";
  }
  if (t == "no separation model is installed" || t == "no splitter pack is installed." ||
      (t.starts_with("model ") && t.ends_with(" is not installed")) ||
      (t.starts_with("the ") && t.ends_with(" isn't installed."))) {
    return "model_not_installed";
  }
  if (has(t, "demucs v3") || has(t, "unsupported number of stems") ||
      has(t, "format isn't supported yet")) {
    return "unsupported_model";
  }
  if (t == "the selected file could not be read" || has(t, "not a recognised") ||
      has(t, "isn't a splitter pack i can read") || has(t, "model file is incomplete") ||
      has(t, "truncated")) {
    return "invalid_model_file";
  }
  if (has(t, "no download source")) return "no_download_source";
  if (t.starts_with("accept the current licence") ||
      t.starts_with("accept the current model licence") ||
      t.starts_with("accept the model licence")) {
    return "licence_not_accepted";
  }
  if (t.starts_with("there isn't enough free memory")) return "low_memory";
  // Tested before the "download" prefixes, so a download that fails for lack of room still gives
  // "disk_space".
  if (has(t, "not enough disk space")) return "disk_space";
  if (t.starts_with("download") || t.starts_with("the download")) return "download_failed";
  if (t.starts_with("failed to spawn stem separation sidecar:") || has(t, "sidecar not found") ||
      has(t, "no file exists there") || t == "stem separation is not available in this build") {
    return "sidecar_unavailable";
  }
  if (t.starts_with("stem separation failed") || t.starts_with("stem separation stalled") ||
      t.starts_with("stem separation produced") ||
      t.starts_with("the separation engine stopped producing output")) {
    return "separation_failed";
  }
  if ((t.starts_with("source file ") && t.ends_with(" does not exist")) ||
      t.starts_with("invalid job id") || t.starts_with("the selection range") ||
      t.starts_with("select at least") || t.starts_with("a selection needs") ||
      t.starts_with("no running job with id")) {
    return "invalid_request";
  }
  // "No audio track found in file" ends up here, for example.
  return "io";
}

kestrin::Json stems_command_error(std::string_view code, std::string_view message) {
  // JSON text has to be UTF-8, while a message may quote a file path holding other bytes.
  return kestrin::Json{{"code", std::string(code)}, {"message", kestrin::lossy_utf8(message)}};
}

}  // namespace vantorel_stem_engine
