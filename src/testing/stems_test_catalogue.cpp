/*
 * Copies the system's stem set-up, then swaps in a catalogue parsed from a file and limits
 * downloads to plain HTTP on loopback. A read or parse failure is returned as text.
 */
#include "src/testing/stems_test_catalogue.h"

#include <fcntl.h>

#include "platform/core/fs/durable.h"

namespace kestrin::testing {

namespace {
constexpr std::uint64_t kCatalogueCap = 1 << 20;
}

std::expected<std::shared_ptr<const stems::Env>, std::string> loopback_stems_env(
    const std::filesystem::path& catalogue_file) {
  // A copy, so the changes below leave the system's own set-up as it was.
  auto env = std::make_shared<stems::Env>(*stems::system_env());
  auto text = fs::read_file(*env->fs, catalogue_file, O_NOFOLLOW, kCatalogueCap);
  if (!text) return std::unexpected(text.error().text());
  auto catalogue = vantorel_stem_models::Catalogue::parse(*text);
  if (!catalogue) return std::unexpected(catalogue.error());
  env->catalogue = *catalogue;
  env->download.protocols = "http";
  env->download.loopback_only = true;
  return env;
}

}  // namespace kestrin::testing
