/*
 * Keeps a mutex-guarded map from numbers to shared native objects, plus a second map naming the
 * owner of each entry added under a cap. Every id in the owner map is also in the object map, so
 * both are changed together under one lock. Objects leave the table first and are closed after the
 * lock is released.
 */
#include "platform/services/resources.h"

#include <fmt/format.h>

#include <stdexcept>
#include <vector>

namespace kestrin::services {

ResourceId ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard lock(mu_);
  ResourceId rid = next_++;
  items_.emplace(rid, std::move(resource));
  return rid;
}

// The count and the insert share one lock, so two calls at once cannot both take the last place:
// with a cap of 2 and one held, the later caller counts 2 and throws.
ResourceId ResourceTable::add_owned(std::shared_ptr<Resource> resource, const std::string& owner,
                                    std::size_t cap, const std::string& refusal) {
  std::lock_guard lock(mu_);
  std::size_t held = 0;
  for (const auto& [_, o] : owners_) held += o == owner ? 1 : 0;
  if (held >= cap) throw std::runtime_error(refusal);
  ResourceId rid = next_++;
  items_.emplace(rid, std::move(resource));
  owners_.emplace(rid, owner);
  return rid;
}

std::size_t ResourceTable::close_owned(const std::string& owner) {
  std::vector<std::shared_ptr<Resource>> gone;
  {
    std::lock_guard lock(mu_);
    for (auto it = owners_.begin(); it != owners_.end();) {
      if (it->second != owner) {
        ++it;
        continue;
      }
      gone.push_back(std::move(items_[it->first]));
      items_.erase(it->first);
      it = owners_.erase(it);
    }
  }
  // close() runs outside the lock because the mutex is not recursive: a resource that calls back
  // into the table here would otherwise deadlock.
  for (auto& r : gone) r->close();
  return gone.size();
}

std::shared_ptr<Resource> ResourceTable::find(ResourceId rid) const {
  std::lock_guard lock(mu_);
  auto it = items_.find(rid);
  return it == items_.end() ? nullptr : it->second;
}

// Drops the entry without calling close(); take() relies on this to hand over a live object.
void ResourceTable::erase(ResourceId rid) {
  std::lock_guard lock(mu_);
  items_.erase(rid);
  owners_.erase(rid);
}

bool ResourceTable::close(ResourceId rid) {
  std::shared_ptr<Resource> r;
  {
    std::lock_guard lock(mu_);
    auto it = items_.find(rid);
    if (it == items_.end()) return false;
    r = std::move(it->second);
    items_.erase(it);
    owners_.erase(rid);
  }
  r->close();
  return true;
}

std::size_t ResourceTable::size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

std::string ResourceTable::invalid(ResourceId rid) {
  return fmt::format("resource id {} is invalid", rid);
}

ResourceTable& resources(AppContext& ctx) {
  if (auto t = ctx.try_state<ResourceTable>()) return *t;
  ctx.manage(std::make_shared<ResourceTable>());
  return ctx.state<ResourceTable>();
}

Plugin resources_plugin() {
  Plugin p;
  p.name = "resources";
  p.setup = [](AppContext& ctx) { resources(ctx); };
  p.commands.add(Command::async("close", [](CommandCall& call) {
    auto rid = call.args().required<ResourceId>("rid");
    if (!resources(call.ctx()).close(rid)) return Response::error(ResourceTable::invalid(rid));
    return Response::null();
  }));
  return p;
}

}  // namespace kestrin::services
