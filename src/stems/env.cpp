/*
 * Assembles the environment the program runs with, parsing the built-in model catalogue once and
 * sharing that result with later callers; the backend and decoders stay unset, so their defaults
 * apply.
 */
#include "src/stems/env.h"

#include <string_view>

#include "platform/core/log.h"

namespace kestrin::app {
extern const std::string_view kModelCatalogueText;  // generated from the catalogue document
}

namespace kestrin::stems {

std::shared_ptr<const vantorel_stem_models::Catalogue> product_catalogue() {
  static const std::shared_ptr<const vantorel_stem_models::Catalogue> catalogue = [] {
    auto parsed = vantorel_stem_models::Catalogue::parse(app::kModelCatalogueText);
    if (!parsed) {
      log::error("app_lib::stems", "checked-in model catalogue must parse: {}", parsed.error());
      std::terminate();
    }
    return *parsed;
  }();
  return catalogue;
}

std::shared_ptr<const Env> system_env() {
  auto env = std::make_shared<Env>();
  // The probe belongs to the engine library, so the deleter does nothing; a default one would
  // delete an object this pointer does not own.
  env->probe = std::shared_ptr<const vantorel_stem_engine::memory::probe>(
      &vantorel_stem_engine::memory::system_probe(),
      [](const vantorel_stem_engine::memory::probe*) {});
  env->fs = fs::posix_fs();
  env->catalogue = product_catalogue();
  env->clock = make_system_clock();
  return env;
}

}  // namespace kestrin::stems
