/*
 * Keeps the list of recognised mics in one JSON file and brings it up to date from what is
 * connected. Both list_devices and state_firmware read the file's raw text once, parse it, change
 * the records in memory and pass the old text along with them, so that save_if_changed can compare
 * the two texts before writing. A missing file counts as an empty list, while one that cannot be
 * read or parsed ends the call before the save, so it is not overwritten. Records are found by
 * pairing id, and the firmware status moves between "stated" and "unconfirmed" as evidence
 * arrives.
 */
#include "src/ep2350/pairings.h"

#include <fcntl.h>

#include <array>

#include "platform/core/fs/durable.h"
#include "platform/core/strict_json.h"
#include "src/ep2350/app_data.h"
#include "src/ep2350/discovery.h"
#include "src/ep2350/inventory.h"
#include "src/ep2350/paths.h"
#include "src/ep2350/record.h"
#include "src/ep2350/usb.h"

namespace kestrin::ep2350 {

namespace {

// Lies in the same folder as the pairing file. save_pairings removes a leftover of this name and
// then hands the name to the durable write.
constexpr std::string_view kTemp = "ep2350-pairings.json.tmp";
// The cap handed to the read, 16 * 1024 * 1024 = 16,777,216 bytes.
constexpr std::uint64_t kMaxPairingsBytes = 16ull * 1024 * 1024;
constexpr std::string_view kReadmeChanged =
    "The readme on the mic changed, which usually means new firmware";
constexpr std::string_view kUpdateMode =
    "A mic was seen in firmware update mode, so the build may have changed";

// An absent value is written as null instead of dropping its key, and read_optional_text turns
// null back into none, so a record survives a round trip.
Json optional(const std::optional<std::string>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// A missing key and an explicit null both give none. A value of another type is an error naming
// the field, so a damaged entry is not mistaken for an absent one.
std::expected<std::optional<std::string>, std::string> read_optional_text(const Json& o,
                                                                          std::string_view key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string())
    return std::unexpected(json_read::invalid_type(*it, "a string") + " for field `" +
                           std::string(key) + "`");
  return std::optional<std::string>(it->get<std::string>());
}

// Assigns `out` only on success, so a failed read leaves the field's default in place.
template <class T>
std::expected<void, std::string> take(const Json& o, T& out, std::string_view key) {
  auto x = read_field<T>(o, key);
  if (!x) return std::unexpected(x.error());
  out = std::move(*x);
  return {};
}

std::expected<void, std::string> take_optional(const Json& o, std::optional<std::string>& out,
                                               std::string_view key) {
  auto x = read_optional_text(o, key);
  if (!x) return std::unexpected(x.error());
  out = std::move(*x);
  return {};
}

// The braced list runs every read, in the order written, before the loop tests the first result.
// With several bad fields the earliest in the list is therefore the one reported, and the
// half-filled record is dropped with the return.
std::expected<PairingRecord, std::string> pairing_from_json(const Json& v) {
  if (!v.is_object()) return std::unexpected(json_read::invalid_type(v, "struct PairingRecord"));
  PairingRecord p;
  // Taken as raw JSON first, because the array and each of its elements are checked by hand
  // further down.
  Json generations;
  for (auto r :
       {take(v, p.pairing_id, "pairingId"), take_optional(v, p.usb_serial, "usbSerial"),
        take(v, p.display_name, "displayName"), take_optional(v, p.firmware_build, "firmwareBuild"),
        take(v, p.firmware_status, "firmwareStatus"),
        take_optional(v, p.unconfirmed_reason, "unconfirmedReason"),
        take(v, generations, "generations"),
        take_optional(v, p.current_generation, "currentGeneration"),
        take_optional(v, p.readme_sha256, "readmeSha256"),
        take(v, p.last_seen_secs, "lastSeenSecs")}) {
    if (!r) return std::unexpected(r.error());
  }
  // The set is closed because the code compares this text with literals: an unknown word would
  // never equal "stated", and so could never be withdrawn.
  if (p.firmware_status != "unknown" && p.firmware_status != "stated" &&
      p.firmware_status != "unconfirmed")
    return std::unexpected("unknown variant `" + p.firmware_status +
                           "`, expected one of `unknown`, `stated`, `unconfirmed`");
  if (!generations.is_array())
    return std::unexpected(json_read::invalid_type(generations, "a sequence") +
                           " for field `generations`");
  for (const auto& g : generations) {
    if (!g.is_object())
      return std::unexpected(json_read::invalid_type(g, "struct GenerationRecord"));
    GenerationRecord rec;
    for (auto r : {take(g, rec.id, "id"), take_optional(g, rec.volume_uuid, "volumeUuid"),
                   take(g, rec.first_seen_secs, "firstSeenSecs")})
      if (!r) return std::unexpected(r.error());
    p.generations.push_back(std::move(rec));
  }
  return p;
}

Json usb_json(const UsbIdentity& u) {
  Json out = Json::object();
  out["vendorId"] = u.vendor_id;
  out["productId"] = u.product_id;
  out["serial"] = optional(u.serial);
  out["productName"] = optional(u.product_name);
  out["wholeDisk"] = u.whole_disk;
  return out;
}

// Points into the vector, so the result is good only until the vector grows. With duplicate ids
// the first record wins; null means there is none.
PairingRecord* find_pairing(std::vector<PairingRecord>& all, std::string_view id) {
  for (auto& p : all)
    if (p.pairing_id == id) return &p;
  return nullptr;
}

// The length of a Unicode white-space character at the start (`front`) or end of `s`, or 0.
std::size_t white_space_at(std::string_view s, bool front) {
  static constexpr std::array<std::string_view, 19> kMultiByte = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
      "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
      "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  if (s.empty()) return 0;
  const char c = front ? s.front() : s.back();
  // The range from '\t' to '\r' is the five control characters 0x09 to 0x0D, line feed and
  // carriage return among them.
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  // Whole sequences are matched, so trimming removes complete characters and never leaves half of
  // one behind.
  for (auto w : kMultiByte)
    if (front ? s.starts_with(w) : s.ends_with(w)) return w.size();
  return 0;
}

// Takes one character off per pass and stops at length 0, which an empty string also gives. For "
// ting 1.1.2\n" two passes at the front and one at the back leave "ting 1.1.2".
std::string trim_white_space(std::string_view s) {
  while (std::size_t n = white_space_at(s, true)) s.remove_prefix(n);
  while (std::size_t n = white_space_at(s, false)) s.remove_suffix(n);
  return std::string(s);
}

}  // namespace

// The keys must stay in step with pairing_from_json. A key read there through `take` is required,
// so a file written without it fails with a missing field error.
Json to_json(const PairingRecord& p) {
  Json out = Json::object();
  out["pairingId"] = p.pairing_id;
  out["usbSerial"] = optional(p.usb_serial);
  out["displayName"] = p.display_name;
  out["firmwareBuild"] = optional(p.firmware_build);
  out["firmwareStatus"] = p.firmware_status;
  out["unconfirmedReason"] = optional(p.unconfirmed_reason);
  Json generations = Json::array();
  for (const auto& g : p.generations) {
    Json rec = Json::object();
    rec["id"] = g.id;
    rec["volumeUuid"] = optional(g.volume_uuid);
    rec["firstSeenSecs"] = g.first_seen_secs;
    generations.push_back(std::move(rec));
  }
  out["generations"] = std::move(generations);
  out["currentGeneration"] = optional(p.current_generation);
  out["readmeSha256"] = optional(p.readme_sha256);
  out["lastSeenSecs"] = p.last_seen_secs;
  return out;
}

// This text is both what gets written and what save_if_changed compares with. A change to the
// layout makes every existing file differ, so it is rewritten at the next save.
std::string pairings_text(const std::vector<PairingRecord>& pairings) {
  Json list = Json::array();
  for (const auto& p : pairings) list.push_back(to_json(p));
  Json file = Json::object();
  file["pairings"] = std::move(list);
  return file.dump(2);
}

// All or nothing: one bad record fails the whole file. Skipping it instead would let the next save
// erase that mic's record.
std::expected<std::vector<PairingRecord>, std::string> parse_pairings(std::string_view text) {
  auto v = parse_strict_json(text);
  if (!v) return std::unexpected(v.error().text());
  if (!v->is_object()) return std::unexpected(json_read::invalid_type(*v, "struct PairingFile"));
  Json list;
  if (auto r = take(*v, list, "pairings"); !r) return std::unexpected(r.error());
  if (!list.is_array())
    return std::unexpected(json_read::invalid_type(list, "a sequence") + " for field `pairings`");
  std::vector<PairingRecord> out;
  for (const auto& item : list) {
    auto p = pairing_from_json(item);
    if (!p) return std::unexpected(p.error());
    out.push_back(std::move(*p));
  }
  return out;
}

namespace {

// The file's text as it stands: none when it does not exist.
std::expected<std::optional<std::string>, std::string> read_pairings_text(
    fs::Fs& fs, const fs::Path& data_folder) {
  auto dir = app_dir(data_folder);
  if (!dir) return std::unexpected(dir.error());
  // O_NOFOLLOW refuses a link in place of the file, and O_NONBLOCK keeps a pipe of that name from
  // holding up the open.
  auto text = fs::read_file(fs, *dir / kPairingsFile, O_NOFOLLOW | O_NONBLOCK, kMaxPairingsBytes);
  if (!text) {
    // None is kept apart from an empty text: a missing file is a normal first start, whereas an
    // existing empty file goes on to the parser.
    if (text.error().not_found()) return std::optional<std::string>();
    return std::unexpected("The pairing record could not be read: " + text.error().text());
  }
  return std::optional<std::string>(std::move(*text));
}

// Gives a missing file its meaning, an empty list, and puts a prefix on parser messages so the
// user can tell which file is at fault.
std::expected<std::vector<PairingRecord>, std::string> parse_loaded(
    const std::optional<std::string>& text) {
  if (!text) return std::vector<PairingRecord>{};
  auto parsed = parse_pairings(*text);
  if (!parsed) return std::unexpected("The pairing record is unreadable: " + parsed.error());
  return parsed;
}

// Writes the pairings unless the file already holds exactly their text: the page polls every
// second, and an unchanged file must not be rewritten (nor a half-written one left by a stop).
std::expected<void, std::string> save_if_changed(fs::Fs& fs, const fs::Path& data_folder,
                                                 const std::optional<std::string>& current,
                                                 const std::vector<PairingRecord>& pairings) {
  // Without a file there is nothing to compare, so the first save happens even for an empty list.
  if (current && *current == pairings_text(pairings)) return {};
  return save_pairings(fs, data_folder, pairings);
}

}  // namespace

std::expected<std::vector<PairingRecord>, std::string> load_pairings(fs::Fs& fs,
                                                                     const fs::Path& data_folder) {
  auto text = read_pairings_text(fs, data_folder);
  if (!text) return std::unexpected(text.error());
  return parse_loaded(*text);
}

// The folder has to exist before the durable write, and the stale temporary file has to be gone by
// then. A temporary file that was never there is not an error.
std::expected<void, std::string> save_pairings(fs::Fs& fs, const fs::Path& data_folder,
                                               const std::vector<PairingRecord>& pairings) {
  auto dir = app_dir(data_folder);
  if (!dir) return std::unexpected(dir.error());
  if (auto r = fs::create_dirs(fs, *dir); !r) return std::unexpected(r.error().text());
  // A temporary file left by a stop is stale: the durable write creates its own afresh.
  if (auto r = fs.unlink(*dir / kTemp); !r && !r.error().not_found())
    return std::unexpected(r.error().text());
  if (auto r = fs::write_durable(fs, *dir, kPairingsFile, pairings_text(pairings), kTemp); !r)
    return std::unexpected(r.error().text());
  return {};
}

// Goes through the scanned volumes, updates or creates the pairing of each recognised mic, and
// builds the reply along the way. A volume that is not an EP-2350, or has no generation, is still
// listed, with null for its pairing. The records are saved once, after the loop, and a failed save
// fails the whole listing.
std::expected<Json, std::string> list_devices(Env& env, const fs::Path& data_folder) {
  fs::Fs& fs = *env.fs;
  const Scan scan = scan_volumes(fs, *env.volumes);
  auto current = read_pairings_text(fs, data_folder);
  if (!current) return std::unexpected(current.error());
  auto loaded = parse_loaded(*current);
  if (!loaded) return std::unexpected(loaded.error());
  std::vector<PairingRecord> pairings = std::move(*loaded);
  Json devices = Json::array();
  for (const auto& v : scan.volumes) {
    const UsbSignals facts = usb_signals(*env.volumes, fs::Path(v.path));
    Json pairing_id = nullptr;
    Json pairing = nullptr;
    if (facts.usb && facts.usb->is_ep2350() && facts.generation) {
      const std::string id = pairing_id_for(*facts.usb, *facts.generation);
      std::optional<std::string> readme;
      const std::array<std::string, 1> segments{"readme.pdf"};
      // A readme that cannot be read leaves `readme` empty. The stored hash and the firmware
      // status then stay as they are, so a failed read does not count as a change.
      if (auto bytes = read_volume_file(fs, fs::Path(v.path), segments))
        readme = sha256_hex(*bytes);
      const std::uint64_t now = env.clock->unix_seconds();
      PairingRecord* p = find_pairing(pairings, id);
      if (!p) {
        PairingRecord fresh;
        fresh.pairing_id = id;
        fresh.usb_serial = facts.usb->serial;
        fresh.display_name = v.name;
        fresh.last_seen_secs = now;
        pairings.push_back(std::move(fresh));
        // The pointer is taken after push_back, which may move the vector's elements and leave
        // earlier pointers dangling.
        p = &pairings.back();
      }
      p->last_seen_secs = now;
      p->display_name = v.name;
      bool known = false;
      // A generation is added once and keeps its first-seen time. If the disk shows a known
      // generation again, only current_generation moves.
      for (const auto& g : p->generations) known = known || g.id == *facts.generation;
      if (!known) p->generations.push_back({*facts.generation, facts.volume_uuid, now});
      p->current_generation = *facts.generation;
      if (readme) {
        // Only a stated build can be withdrawn, and only when an earlier hash exists. With hash A
        // stored and B read, "stated" becomes "unconfirmed" and B is stored. The next poll sees B
        // equal B, so the status stays until state_firmware sets it again.
        if (p->readme_sha256 && *p->readme_sha256 != *readme && p->firmware_status == "stated") {
          p->firmware_status = "unconfirmed";
          p->unconfirmed_reason = std::string(kReadmeChanged);
        }
        p->readme_sha256 = readme;
      }
      pairing_id = id;
      pairing = to_json(*p);
    }
    Json scripts = Json::array();
    // A volume whose inventory fails is still listed, with an empty script list.
    if (auto inv = inventory_dir(fs, fs::Path(v.path)))
      for (const auto& f : inv->files)
        if (is_script(f.path)) scripts.push_back(f.path);
    Json device = Json::object();
    device["path"] = v.path;
    device["name"] = v.name;
    device["usb"] = facts.usb ? usb_json(*facts.usb) : Json(nullptr);
    if (facts.generation)
      device["generation"] =
          Json{{"id", *facts.generation}, {"volumeUuid", optional(facts.volume_uuid)}};
    else
      device["generation"] = nullptr;
    device["pairingId"] = std::move(pairing_id);
    device["writable"] = v.identity.write_eligible;
    device["blockers"] = v.identity.blockers;
    device["scripts"] = std::move(scripts);
    device["pairing"] = std::move(pairing);
    devices.push_back(std::move(device));
  }
  Json boot = Json::array();
  for (const auto& b : scan.boot_volumes) boot.push_back(b.name);
  // Nothing here links a boot volume to a pairing, so one of them withdraws the stated build of
  // every record, not only of the mic in update mode.
  if (!scan.boot_volumes.empty())
    for (auto& p : pairings)
      if (p.firmware_status == "stated") {
        p.firmware_status = "unconfirmed";
        p.unconfirmed_reason = std::string(kUpdateMode);
      }
  // Saved before the reply's pairing list is built, so that list shows what the file now holds.
  if (auto r = save_if_changed(fs, data_folder, *current, pairings); !r)
    return std::unexpected(r.error());
  Json all = Json::array();
  for (const auto& p : pairings) all.push_back(to_json(p));
  Json out = Json::object();
  out["devices"] = std::move(devices);
  out["bootVolumes"] = std::move(boot);
  out["pairings"] = std::move(all);
  return out;
}

// Accepts a build only for a mic that already has a record, clears the reason for any earlier
// withdrawal and answers a copy of the record. The readme hash is left alone, so the statement
// counts from the last readme seen.
std::expected<PairingRecord, std::string> state_firmware(Env& env, const fs::Path& data_folder,
                                                         std::string_view pairing_id,
                                                         std::string_view build) {
  const std::string trimmed = trim_white_space(build);
  // The limit counts bytes after trimming, not characters: "ting 1.1.2" takes 10, and 20 two-byte
  // letters just fit in 40.
  if (trimmed.empty() || trimmed.size() > 40)
    return std::unexpected(
        std::string("Give the build as it is written, for example \"ting 1.1.2\""));
  auto current = read_pairings_text(*env.fs, data_folder);
  if (!current) return std::unexpected(current.error());
  auto pairings = parse_loaded(*current);
  if (!pairings) return std::unexpected(pairings.error());
  PairingRecord* p = find_pairing(*pairings, pairing_id);
  if (!p) return std::unexpected(std::string("That mic has not been paired"));
  p->firmware_build = trimmed;
  p->firmware_status = "stated";
  p->unconfirmed_reason = std::nullopt;
  const PairingRecord updated = *p;
  if (auto r = save_if_changed(*env.fs, data_folder, *current, *pairings); !r)
    return std::unexpected(r.error());
  return updated;
}

}  // namespace kestrin::ep2350
