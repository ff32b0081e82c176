/*
 * Turns catalogue text into a shared, read-only Catalogue, and a single entry back into JSON.
 * Catalogue::parse runs the strict JSON reader, then reads the entries one by one through small
 * helpers that throw ReadError on the first problem; parse catches it, so callers get an error
 * string. A second pass pairs each finished model with its stem layout, and those specs hold
 * pointers into the model list, so the list must not change afterwards.
 */
#include "lib/stem-models/catalogue.h"

#include <array>

#include <fmt/format.h>

#include "platform/core/args.h"
#include "platform/core/strict_json.h"

namespace vantorel_stem_models {

namespace {

using kestrin::Json;

// The order matters: the 4-stem layout is the first four rows of the 6-stem one, and the number in
// each file name is the row's index. Static storage keeps the spans handed out by stem_layout
// valid for the whole program.
constexpr std::array<StemOutput, 6> kStems = {{
    {"drums", "target_0_drums.wav"},
    {"bass", "target_1_bass.wav"},
    {"other", "target_2_other.wav"},
    {"vocals", "target_3_vocals.wav"},
    {"guitar", "target_4_guitar.wav"},
    {"piano", "target_5_piano.wav"},
}};

// Carries a message from the nested readers up to Catalogue::parse, which catches it.
struct ReadError {
  std::string message;
};

// Reads one member; `where` names the object for the message.
template <class T>
T member(const Json& object, std::string_view key, std::string_view where) {
  const auto it = object.find(key);
  if (it == object.end()) throw ReadError{fmt::format("missing field `{}` in {}", key, where)};
  std::string err;
  // The reader reports failure with an empty result and puts the reason in err; the key and the
  // enclosing object are added here, giving a message that ends like "at `stemCount` in
  // models[0]".
  auto value = kestrin::json_read::Reader<T>::read(*it, err);
  if (!value) throw ReadError{fmt::format("{} at `{}` in {}", err, key, where)};
  return std::move(*value);
}

template <class T>
std::optional<T> optional_member(const Json& object, std::string_view key, std::string_view where) {
  const auto it = object.find(key);
  // An explicit null counts as missing. Any other value must have the right type, or member
  // throws.
  if (it == object.end() || it->is_null()) return std::nullopt;
  return member<T>(object, key, where);
}

// Runs before the members are looked up, so a value of the wrong kind is reported as such and not
// as a missing field.
void require_object(const Json& value, std::string_view where) {
  if (!value.is_object()) {
    throw ReadError{
        fmt::format("{} in {}", kestrin::json_read::invalid_type(value, "a map"), where)};
  }
}

ModelFormat read_format(const Json& object, std::string_view where) {
  const auto text = optional_member<std::string>(object, "format", where);
  // No format, or null, means ggml. The match is exact, so "GGML" is refused.
  if (!text || *text == "ggml") return ModelFormat::ggml;
  if (*text == "onnx") return ModelFormat::onnx;
  throw ReadError{
      fmt::format("unknown variant `{}`, expected one of `ggml`, `onnx` in {}", *text, where)};
}

Model read_model(const Json& entry, std::size_t index) {
  // The index counts from 0, so the first entry's messages name models[0].
  const std::string where = fmt::format("models[{}]", index);
  require_object(entry, where);
  Model m;
  m.id = member<std::string>(entry, "id", where);
  m.label = member<std::string>(entry, "label", where);
  m.description = member<std::string>(entry, "description", where);
  m.file_name = member<std::string>(entry, "fileName", where);
  m.format = read_format(entry, where);
  m.stem_count = member<std::uint32_t>(entry, "stemCount", where);
  m.size_bytes = member<std::uint64_t>(entry, "sizeBytes", where);
  m.sha256 = member<std::string>(entry, "sha256", where);
  m.origin_url = optional_member<std::string>(entry, "originUrl", where);
  m.origin_label = member<std::string>(entry, "originLabel", where);
  m.acceptance_version = member<std::uint32_t>(entry, "acceptanceVersion", where);
  // The nested object gets its own path, so a missing text is reported in models[0].licence and
  // not in the entry.
  const std::string lwhere = where + ".licence";
  const auto it = entry.find("licence");
  if (it == entry.end()) throw ReadError{fmt::format("missing field `licence` in {}", where)};
  require_object(*it, lwhere);
  m.licence.name = member<std::string>(*it, "name", lwhere);
  m.licence.version = member<std::string>(*it, "version", lwhere);
  m.licence.text = member<std::string>(*it, "text", lwhere);
  return m;
}

}  // namespace

// The empty span for other counts is the signal parse uses to refuse a model.
std::span<const StemOutput> stem_layout(std::uint32_t stem_count) {
  if (stem_count == 4) return std::span(kStems).first(4);
  if (stem_count == 6) return std::span(kStems);
  return {};
}

Json to_json(const Model& m) {
  Json j = Json::object();
  j["id"] = m.id;
  j["label"] = m.label;
  j["description"] = m.description;
  j["fileName"] = m.file_name;
  j["format"] = vantorel_stem_engine::to_string(m.format);
  j["stemCount"] = m.stem_count;
  j["sizeBytes"] = m.size_bytes;
  j["sha256"] = m.sha256;
  // Written as null when there is no URL, so the key is present in every entry.
  j["originUrl"] = m.origin_url ? Json(*m.origin_url) : Json(nullptr);
  j["originLabel"] = m.origin_label;
  j["acceptanceVersion"] = m.acceptance_version;
  j["licence"] =
      Json{{"name", m.licence.name}, {"version", m.licence.version}, {"text", m.licence.text}};
  return j;
}

std::shared_ptr<const PackLayout> network_pack_layout() {
  // Built on the first call and shared by later ones. The true table goes to four_stems and the
  // false one to six_stems, following the field order of PackLayout.
  static const auto layout = std::make_shared<const PackLayout>(
      PackLayout{stemnet::weight_table(true), stemnet::weight_table(false)});
  return layout;
}

std::expected<std::shared_ptr<const Catalogue>, std::string> Catalogue::parse(
    std::string_view text, std::shared_ptr<const PackLayout> layout) {
  // The strict reader refuses a member given twice anywhere in the document.
  auto doc = kestrin::parse_strict_json(text);
  if (!doc) return std::unexpected(doc.error().text());
  // The constructor is private, so std::make_shared could not call it.
  std::shared_ptr<Catalogue> out(new Catalogue());
  // A null layout falls back to the network's own, so pack_layout() has something to dereference.
  out->layout_ = layout ? std::move(layout) : network_pack_layout();
  try {
    require_object(*doc, "the catalogue");
    const auto it = doc->find("models");
    if (it == doc->end()) return std::unexpected("missing field `models` in the catalogue");
    if (!it->is_array()) {
      return std::unexpected(kestrin::json_read::invalid_type(*it, "a sequence") +
                             " at `models` in the catalogue");
    }
    // One bad entry fails the whole document; the entries read before it are dropped with out.
    for (std::size_t i = 0; i < it->size(); ++i) out->models_.push_back(read_model((*it)[i], i));
  } catch (const ReadError& e) {
    return std::unexpected(e.message);
  }
  // Built only once models_ is complete: the specs point into it.
  for (const Model& m : out->models_) {
    const auto stems = stem_layout(m.stem_count);
    // A count of 5, for example, gets no layout and refuses the document, though the entry itself
    // read without error.
    if (stems.empty()) return std::unexpected("Unsupported catalogue stem count");
    out->specs_.push_back(ModelSpec{&m, stems});
  }
  return out;
}

// Searches in catalogue order, so the earlier of two equal ids wins. The result points into this
// catalogue and is valid only while it lives.
const ModelSpec* Catalogue::spec_by_name(std::string_view id) const {
  for (const ModelSpec& s : specs_) {
    if (s.id() == id) return &s;
  }
  return nullptr;
}

std::filesystem::path spec_model_path(const std::filesystem::path& models_dir,
                                      const ModelSpec& spec) {
  // Only joins the two names; the disk is not touched.
  return models_dir / spec.file_name();
}

}  // namespace vantorel_stem_models
