#pragma once

// Handles the page holds on native objects (open files, stores, HTTP requests and bodies): a
// number per object, closed by the owning plugin or through `plugin:resources|close`.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/core/app_context.h"
#include "platform/core/plugin.h"

namespace kestrin::services {

class Resource {
 public:
  virtual ~Resource() = default;
  // Called once when the page closes the handle (or the table drops it).
  virtual void close() {}
};

using ResourceId = std::uint32_t;

class ResourceTable {
 public:
  ResourceId add(std::shared_ptr<Resource> resource);
  // Adds one that counts against `owner` (a window's open files, say); throws with `refusal`
  // when the owner already holds `cap` of them, so a page cannot take every descriptor.
  ResourceId add_owned(std::shared_ptr<Resource> resource, const std::string& owner,
                       std::size_t cap, const std::string& refusal);
  // Closes every resource `owner` holds (its page went away); answers how many.
  std::size_t close_owned(const std::string& owner);

  // The resource of that id and type; throws "resource id {} is invalid" otherwise.
  template <class T>
  std::shared_ptr<T> get(ResourceId rid) const {
    auto r = std::dynamic_pointer_cast<T>(find(rid));
    if (!r) throw std::runtime_error(invalid(rid));
    return r;
  }
  template <class T>
  std::shared_ptr<T> take(ResourceId rid) {
    auto r = std::dynamic_pointer_cast<T>(find(rid));
    if (!r) throw std::runtime_error(invalid(rid));
    erase(rid);
    return r;
  }
  // Closes and forgets it; false when the id is unknown.
  bool close(ResourceId rid);
  std::size_t size() const;

  static std::string invalid(ResourceId rid);

 private:
  std::shared_ptr<Resource> find(ResourceId rid) const;
  void erase(ResourceId rid);

  mutable std::mutex mu_;
  ResourceId next_ = 1;
  std::map<ResourceId, std::shared_ptr<Resource>> items_;
  std::map<ResourceId, std::string> owners_;  // only the owned ones
};

// The app's one table, created on first use.
ResourceTable& resources(AppContext& ctx);

// `plugin:resources|close` {rid}.
Plugin resources_plugin();

}  // namespace kestrin::services
