#include "src/ep2350/state.h"

#include <exception>
#include <mutex>

#include <fmt/format.h>

#include "platform/core/fs/durable.h"
#include "platform/core/log.h"
#include "platform/core/strict_json.h"
#include "platform/core/utf8.h"
#include "src/ep2350/app_data.h"

namespace kestrin::ep2350 {

namespace {

constexpr std::string_view kStateTemp = "ep2350-state.json.tmp";
// Where a state file too large to read is set aside, so the page can start again.
constexpr std::string_view kStateSetAside = "ep2350-state.json.oversized";
// The page's own state, never large. Nothing larger is written, so nothing written is ever too
// large to read back.
constexpr std::uint64_t kMaxStateBytes = 16ull * 1024 * 1024;
constexpr std::size_t kMaxStateDepth = 128;

// One lock for every read and write of the state file. An exception that escapes while it is
// held marks it poisoned for good: the file may be half-handled, so nothing touches it again
// until the program restarts.
struct StateLock {
  std::mutex mu;
  bool poisoned = false;
};

StateLock& state_lock() {
  static StateLock lock;
  return lock;
}

class StateGuard {
 public:
  StateGuard() : lock_(state_lock().mu), exceptions_(std::uncaught_exceptions()) {}
  ~StateGuard() {
    if (std::uncaught_exceptions() > exceptions_) state_lock().poisoned = true;
  }
  bool poisoned() const { return state_lock().poisoned; }

 private:
  std::lock_guard<std::mutex> lock_;
  int exceptions_;
};

std::expected<Json, std::string> read_state(fs::Fs& fs, const fs::Path& path) {
  const std::string prefix = "The saved EP-2350 state could not be read: ";
  auto text = fs::read_file(fs, path, 0, kMaxStateBytes);
  if (!text && text.error().code == EFBIG) {
    // Left by an older version or put there by hand: it can never be read, so it would block
    // every load and change for good. It is kept beside, and the state starts empty.
    const fs::Path aside = path.parent_path() / kStateSetAside;
    if (auto moved = fs.rename(path, aside); !moved)
      return std::unexpected(prefix + moved.error().text());
    (void)sync_parent_dir(fs, path);
    log::warn("kestrin::ep2350",
              "The saved EP-2350 state was larger than {} bytes; it was moved "
              "to '{}' and the page starts with an empty state",
              kMaxStateBytes, lossy_utf8(aside.string()));
    return Json::object();
  }
  if (!text) {
    if (text.error().not_found()) return Json::object();
    return std::unexpected(prefix + text.error().text());
  }
  if (!valid_utf8(*text)) return std::unexpected(prefix + "stream did not contain valid UTF-8");
  auto value = parse_strict_json(*text, {kMaxStateDepth});
  if (!value) return std::unexpected(prefix + value.error().text());
  if (!value->is_object())
    return std::unexpected(std::string("The saved EP-2350 state is not in the expected form"));
  return std::move(*value);
}

nlohmann::json sorted(const Json& v) {
  if (v.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [k, x] : v.items()) out[k] = sorted(x);
    return out;
  }
  if (v.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& x : v) out.push_back(sorted(x));
    return out;
  }
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) return v.get<double>();
  return nullptr;
}

}  // namespace

std::string canonical_state_text(const Json& value) {
  // std::map orders keys by char_traits<char>, which compares bytes as unsigned: byte order.
  return sorted(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<Json, std::string> state_load(fs::Fs& fs, const fs::Path& data_folder) {
  StateGuard guard;
  if (guard.poisoned()) return std::unexpected(std::string("State lock poisoned"));
  auto dir = app_dir(data_folder);
  if (!dir) return std::unexpected(dir.error());
  return read_state(fs, *dir / kStateFile);
}

std::expected<void, std::string> state_set(fs::Fs& fs, const fs::Path& data_folder,
                                           const std::string& key,
                                           const std::optional<Json>& value) {
  StateGuard guard;
  if (guard.poisoned()) return std::unexpected(std::string("State lock poisoned"));
  auto dir = app_dir(data_folder);
  if (!dir) return std::unexpected(dir.error());
  const fs::Path target = *dir / kStateFile;
  auto state = read_state(fs, target);
  if (!state) return std::unexpected(state.error());
  if (value && !value->is_null()) {
    // A value deeper than the reader takes would leave a file that no later call can read,
    // blocking every change: refuse it before anything is written.
    if (json_depth(*value) + 1 > kMaxStateDepth)
      return std::unexpected(std::string("Could not save: recursion limit exceeded"));
    (*state)[key] = *value;
  } else {
    state->erase(key);
  }
  const std::string text = canonical_state_text(*state);
  if (text.size() > kMaxStateBytes)
    return std::unexpected(fmt::format(
        "Could not save: the saved state would be larger than {} bytes", kMaxStateBytes));
  if (auto made = fs::create_dirs(fs, *dir); !made) return std::unexpected(made.error().text());
  const fs::Path temp = *dir / kStateTemp;
  if (auto w = ep2350::write_synced(fs, temp, text); !w)
    return std::unexpected("Could not save: " + w.error().text());
  if (auto r = fs.rename(temp, target); !r)
    return std::unexpected("Could not save: " + r.error().text());
  if (auto s = sync_parent_dir(fs, target); !s)
    return std::unexpected("Could not save: " + s.error().text());
  return {};
}

bool is_restore_file_name(std::string_view name) {
  std::optional<std::string_view> stem;
  for (std::string_view ending : {"-a.json", "-b.json", "-kept.json"}) {
    if (name.ends_with(ending)) {
      stem = name.substr(0, name.size() - ending.size());
      break;
    }
  }
  if (!stem || stem->empty() || stem->size() > 80) return false;
  for (char c : *stem) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

std::expected<void, std::string> write_restore_file(fs::Fs& fs, const fs::Path& data_folder,
                                                    std::string_view name, std::string_view bytes) {
  auto dir = app_dir(data_folder);
  if (!dir) return std::unexpected(dir.error());
  const fs::Path folder = *dir / "ep2350-backups";
  if (!is_restore_file_name(name))
    return std::unexpected(std::string("Not a restore point file name"));
  if (auto r = fs::create_dirs(fs, folder); !r) return std::unexpected(r.error().text());
  if (auto r = sync_parent_dir(fs, folder); !r) return std::unexpected(r.error().text());
  const fs::Path file = folder / std::string(name);
  if (auto r = ep2350::write_synced(fs, file, bytes); !r) return std::unexpected(r.error().text());
  if (auto r = sync_parent_dir(fs, file); !r) return std::unexpected(r.error().text());
  return {};
}

}  // namespace kestrin::ep2350
