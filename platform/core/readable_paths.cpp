/*
 * Decides whether a path may be read by comparing it in two forms, as written and with its links
 * resolved. Chosen paths are stored as such a pair, and a query builds the same pair before it
 * looks through them. One mutex guards both the list and the scope callback.
 */
#include "platform/core/readable_paths.h"

#include <algorithm>
#include <memory>

#include "platform/core/app_context.h"

namespace kestrin {
namespace fs = std::filesystem;
namespace {

// Lexically clean, absolute and free of "..": anything else could climb out of a chosen folder.
bool plain_absolute(const fs::path& p) {
  if (!p.is_absolute()) return false;
  for (const auto& part : p)
    if (part == "..") return false;
  return true;
}

// An empty result means that resolving failed; parts at the end that do not exist yet are no
// failure.
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(p, ec);
  return ec ? fs::path() : r;
}

}  // namespace

bool path_within(const fs::path& path, const fs::path& root) {
  // A chosen path that could not be resolved is stored as an empty root. Without this test the
  // loop would not run at all and every path would match.
  if (root.empty()) return false;
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

ReadablePaths& ReadablePaths::of(AppContext& ctx) {
  if (auto existing = ctx.try_state<ReadablePaths>()) return *existing;
  ctx.manage(std::make_shared<ReadablePaths>());  // keeps the first if two threads race
  return ctx.state<ReadablePaths>();
}

void ReadablePaths::add_chosen(const fs::path& path) {
  if (!plain_absolute(path)) return;
  Chosen c{path.lexically_normal(), resolved(path)};
  std::lock_guard lock(mu_);
  chosen_.push_back(std::move(c));
}

void ReadablePaths::set_folder_scopes(std::function<bool(const fs::path&)> contains) {
  std::lock_guard lock(mu_);
  folder_scopes_ = std::move(contains);
}

bool ReadablePaths::allows(const fs::path& path) const {
  if (!plain_absolute(path)) return false;
  fs::path given = path.lexically_normal();
  fs::path real = resolved(path);
  std::function<bool(const fs::path&)> scopes;
  {
    std::lock_guard lock(mu_);
    for (const auto& c : chosen_) {
      if (path_within(given, c.given)) return true;
      if (!real.empty() && path_within(real, c.resolved)) return true;
    }
    // Copied under the lock but called after its release, so a callback that comes back to this
    // object cannot deadlock.
    scopes = folder_scopes_;
  }
  return scopes && !real.empty() && scopes(real);
}

}  // namespace kestrin
