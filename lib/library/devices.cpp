// Device instances: the devices the application has met, matched by family, serial and model.

#include <algorithm>

#include "lib/library/impl.h"
#include "platform/core/uuid.h"

namespace kestrin::library {

namespace {

// Trimmed; invalid "{field} is empty or has a control character" when nothing or a control
// character is left.
std::string required(std::string_view field, std::string_view value) {
  std::string v = trim_white(value);
  bool bad = v.empty();
  for (std::size_t i = 0; !bad && i < v.size();) bad = is_control(next_code_point(v, i));
  if (bad) raise(Error::invalid(std::string(field) + " is empty or has a control character"));
  return v;
}

// Whether a model id is only the family id. Ids compare exactly, with one exception the
// interface needs: it says "EP" (the family in capitals) for a device of the family "ep" whose
// model it does not know yet, and such an instance must be upgraded by the first sighting with
// a real model instead of getting a second record for the same device.
bool model_is_family(std::string_view model, std::string_view family) {
  if (model == family) return true;
  if (model.size() != family.size()) return false;
  for (std::size_t i = 0; i < model.size(); ++i) {
    const char f = family[i];
    const char upper = (f >= 'a' && f <= 'z') ? static_cast<char>(f - 'a' + 'A') : f;
    if (model[i] != upper) return false;
  }
  return true;
}

}  // namespace

DeviceInstance Library::Impl::new_device(std::string family, std::string model, std::string name,
                                         std::optional<std::string> serial,
                                         DeviceIdentity identity) const {
  const std::uint64_t t = now();
  return DeviceInstance{kSchemaVersion,
                        new_uuid_v4(),
                        std::move(family),
                        std::move(model),
                        std::move(name),
                        std::move(serial),
                        identity,
                        t,
                        t};
}

DeviceInstance Library::Impl::device_sighted(const DeviceSighting& s) {
  const std::string f = required("familyId", s.family_id);
  const std::string m = required("modelId", s.model_id);
  const std::string n = required("name", s.name);
  const std::string serial = s.serial ? trim_white(*s.serial) : "";
  if (serial.empty()) {
    // A device without a serial cannot be recognised again: a placeholder, never stored.
    DeviceInstance d = new_device(f, m, n, std::nullopt, DeviceIdentity::kUnresolved);
    d.id = std::string(kUnassigned);
    return d;
  }
  const DeviceInstance* chosen = nullptr;
  for (const auto& [id, d] : devices)
    if (d.family_id == f && d.serial == serial && d.model_id == m) {
      chosen = &d;
      break;
    }
  const bool unknown_model = model_is_family(m, f);
  if (!chosen && unknown_model) {
    std::vector<const DeviceInstance*> same;
    for (const auto& [id, d] : devices)
      if (d.family_id == f && d.serial == serial) same.push_back(&d);
    if (same.size() == 1) chosen = same[0];
  } else if (!chosen) {
    for (const auto& [id, d] : devices)
      if (d.family_id == f && d.serial == serial && model_is_family(d.model_id, f)) {
        chosen = &d;
        break;
      }
  }
  if (chosen) {
    DeviceInstance d = *chosen;
    d.last_seen_at = now();
    if (model_is_family(d.model_id, f) && !unknown_model) d.model_id = m;
    put_device(d);
    return d;
  }
  DeviceInstance d = new_device(f, m, n, serial, DeviceIdentity::kVerified);
  put_device(d);
  return d;
}

DeviceInstance Library::Impl::device_bind(std::string_view family, std::string_view model,
                                          std::string_view name) {
  const std::string f = required("familyId", family);
  const std::string m = required("modelId", model);
  const std::string n = required("name", name);
  DeviceInstance d = new_device(f, m, n, std::nullopt, DeviceIdentity::kUserBound);
  put_device(d);
  return d;
}

DeviceInstance Library::Impl::device_rename(const std::string& id, std::string_view name) {
  auto it = devices.find(id);
  if (it == devices.end()) raise(Error::not_found(device_detail(id)));
  DeviceInstance d = it->second;
  d.name = required("name", name);
  put_device(d);
  return d;
}

namespace {

std::vector<Change> devices_changed(const DeviceInstance&) {
  return {Change::devices()};
}

}  // namespace

Result<DeviceInstance> Library::device_sighted(const DeviceSighting& s) {
  return telling(*impl_, guard([&] { return impl_->device_sighted(s); }), devices_changed);
}
Result<DeviceInstance> Library::device_bind(std::string_view family, std::string_view model,
                                            std::string_view name) {
  return telling(*impl_, guard([&] { return impl_->device_bind(family, model, name); }),
                 devices_changed);
}
Result<DeviceInstance> Library::device_rename(std::string_view id, std::string_view name) {
  return telling(*impl_, guard([&] { return impl_->device_rename(std::string(id), name); }),
                 devices_changed);
}
std::vector<DeviceInstance> Library::devices_list() const {
  std::vector<DeviceInstance> out;
  for (const auto& [id, d] : impl_->devices) out.push_back(d);
  std::stable_sort(out.begin(), out.end(), [](const DeviceInstance& a, const DeviceInstance& b) {
    if (a.created_at != b.created_at) return a.created_at < b.created_at;
    return a.id < b.id;
  });
  return out;
}

}  // namespace kestrin::library
