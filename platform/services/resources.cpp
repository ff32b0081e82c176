#include "platform/services/resources.h"

#include <fmt/format.h>

namespace kestrin::services {

ResourceId ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard lock(mu_);
  ResourceId rid = next_++;
  items_.emplace(rid, std::move(resource));
  return rid;
}

std::shared_ptr<Resource> ResourceTable::find(ResourceId rid) const {
  std::lock_guard lock(mu_);
  auto it = items_.find(rid);
  return it == items_.end() ? nullptr : it->second;
}

void ResourceTable::erase(ResourceId rid) {
  std::lock_guard lock(mu_);
  items_.erase(rid);
}

bool ResourceTable::close(ResourceId rid) {
  std::shared_ptr<Resource> r;
  {
    std::lock_guard lock(mu_);
    auto it = items_.find(rid);
    if (it == items_.end()) return false;
    r = std::move(it->second);
    items_.erase(it);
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
