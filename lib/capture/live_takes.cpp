/*
 * Keeps a mutex-guarded list of takes in progress, one entry per Mark until its release, and tells
 * whether a file is among them by path or by device and inode.
 */
#include "lib/capture/live_takes.h"

#include <algorithm>

namespace kestrin::capture {

LiveTakes::Mark& LiveTakes::Mark::operator=(Mark&& o) noexcept {
  if (this != &o) {
    release();
    owner_ = std::move(o.owner_);
    id_ = o.id_;
  }
  return *this;
}

void LiveTakes::Mark::identify(dev_t dev, ino_t ino) {
  if (!owner_) return;
  std::lock_guard lock(owner_->mu_);
  for (auto& e : owner_->entries_)
    if (e.id == id_) e.identity = std::make_pair(dev, ino);
}

void LiveTakes::Mark::release() {
  if (!owner_) return;
  {
    // The inner scope unlocks the mutex before the reset below, which may destroy the registry
    // that contains it.
    std::lock_guard lock(owner_->mu_);
    std::erase_if(owner_->entries_, [&](const Entry& e) { return e.id == id_; });
  }
  owner_.reset();
}

LiveTakes::Mark LiveTakes::mark(const std::shared_ptr<LiveTakes>& self, const fs::Path& path) {
  if (!self) return {};
  std::lock_guard lock(self->mu_);
  const std::uint64_t id = self->next_id_++;
  self->entries_.push_back(Entry{id, path.lexically_normal(), std::nullopt});
  return Mark(self, id);
}

bool LiveTakes::is_live(const fs::Path& path, dev_t dev, ino_t ino) const {
  // Normalised as in mark, so "a/./b" equals "a/b"; links are not resolved, which the identity
  // comparison makes up for once identify has run.
  const fs::Path p = path.lexically_normal();
  std::lock_guard lock(mu_);
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) {
    return e.path == p || (e.identity && e.identity->first == dev && e.identity->second == ino);
  });
}

}  // namespace kestrin::capture
