/*
 * Turns the audio layer's raw device list into the inputs shown to a user, each with a key, a
 * readable name, its usable sample rates and a known-device profile if its name matches one. The
 * listing step filters devices and fills two vectors in step, so index k means the same device in
 * both. The key step then needs the whole list at once, because a key or name depends on which
 * other inputs share it. The profiles live in one static table, and the pointers handed out point
 * into it.
 */
#include "lib/capture/devices.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <ranges>

namespace kestrin::capture {

namespace {

constexpr std::string_view kPortableNotes =
    "Unverified. Assumes the device's main output as one stereo USB input, 24-bit at 48 kHz. "
    "Needs a hardware check: the name the OS gives it on macOS, Windows, Linux and Android, and "
    "that USB 1/2 is the main mix.";

// Uses ICU because device names are UTF-8 and may hold letters beyond ASCII, which a bytewise
// conversion would miss.
std::string lower(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())))
      .toLower()
      .toUTF8String(out);
  return out;
}

std::string trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(" \t\r\n\v\f") - b + 1));
}

std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const auto at = s.find(sep, start);
    // At the last part, at is npos and the oversized length is clamped by substr. Empty parts are
    // kept, so "a::b" gives three parts and positions stay meaningful; an empty input gives one
    // empty part.
    out.emplace_back(s.substr(start, at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// The serial a device's id carries, which tells two devices of one model apart: the system's
// USB audio engine ids and this layer's own "usb:<vendor>:<product>:<serial>:<device>".
std::optional<std::string> serial_of(const std::optional<std::string>& uid) {
  if (!uid) return std::nullopt;
  const auto parts = split(*uid, ':');
  std::string s;
  // The system form is read from the end, where the serial is next to last, so extra colons
  // earlier in the id do no harm. The other form needs exactly five parts: "usb:1:2:AB12:0" gives
  // "AB12". A blank serial counts as none.
  if (parts.size() >= 5 && parts[0] == "AppleUSBAudioEngine")
    s = trim(parts[parts.size() - 2]);
  else if (parts.size() == 5 && parts[0] == "usb")
    s = trim(parts[3]);
  if (s.empty()) return std::nullopt;
  return s;
}

}  // namespace

const std::vector<DeviceProfile>& device_profiles() {
  // Track channels count from 0, so USB 1/2 in the notes is {0, 1}. Patterns must be lower case,
  // because they are sought in a lowered name.
  static const std::vector<DeviceProfile> table{
      {"tx-6",
       "TX-6",
       {"tx-6", "tx6"},
       12,
       48000,
       24,
       {{"Channel 1", {0, 1}},
        {"Channel 2", {2, 3}},
        {"Channel 3", {4, 5}},
        {"Channel 4", {6, 7}},
        {"Channel 5", {8, 9}},
        {"Channel 6", {10, 11}}},
       false,
       "Unverified. Assumes the mixer's multitrack USB mode: 12 inputs as six stereo pairs in "
       "channel order, 24-bit at 48 kHz, taken before the master section. Needs a hardware "
       "check: that USB 1/2 is channel 1, how a mono input appears, whether faders, mutes and "
       "effects reach the USB feed, and what Windows exposes."},
      {"ep-133",
       "EP-133 K.O. II",
       {"ep-133", "ep133", "k.o. ii", "k.o.ii", "k.o ii", "ko ii", "koii"},
       2,
       48000,
       24,
       {{"Main", {0, 1}}},
       false,
       kPortableNotes},
      {"ep-40",
       "EP-40 Riddim",
       {"ep-40", "ep40"},
       2,
       48000,
       24,
       {{"Main", {0, 1}}},
       false,
       kPortableNotes},
      {"ep-1320",
       "EP-1320 Medieval",
       {"ep-1320", "ep1320"},
       2,
       48000,
       24,
       {{"Main", {0, 1}}},
       false,
       kPortableNotes},
      {"ep-136",
       "EP-136 K.O. Sidekick",
       {"ep-136", "ep136"},
       8,
       48000,
       24,
       {{"Main", {0, 1}}, {"Channel 1", {2, 3}}, {"Channel 2", {4, 5}}, {"Aux", {6, 7}}},
       false,
       "Unverified. Assumes the class-compliant 8-in USB mode at 24-bit 48 kHz in the Sidekick "
       "notebook's order: main mix on USB 1/2, channel 1 on 3/4, channel 2 on 5/6 and aux on "
       "7/8. Our own research hasn't confirmed that order. Needs a hardware check: the order, "
       "what a channel set to mono sends (the notebook says its left input, on USB 3 or 5), "
       "whether the faders and effects reach the per-channel feeds, and the name the OS gives "
       "it."},
  };
  return table;
}

// Finds the first profile with a pattern anywhere in the name, so table order decides if several
// match. The pointer stays valid because the table is static and const; null means an unknown
// device.
const DeviceProfile* profile_for(std::string_view name) {
  const std::string l = lower(name);
  for (const auto& p : device_profiles())
    for (auto pattern : p.name_patterns)
      if (l.find(pattern) != std::string::npos) return &p;
  return nullptr;
}

Json to_json(const DeviceProfile& p) {
  Json tracks = Json::array();
  for (const auto& t : p.tracks) {
    Json row;
    row["label"] = t.label;
    row["channels"] = t.channels;
    tracks.push_back(std::move(row));
  }
  Json patterns = Json::array();
  for (auto s : p.name_patterns) patterns.push_back(s);
  Json j;
  j["id"] = p.id;
  j["label"] = p.label;
  j["namePatterns"] = std::move(patterns);
  j["inputChannels"] = p.input_channels;
  j["sampleRate"] = p.sample_rate;
  j["bitsPerSample"] = p.bits_per_sample;
  j["tracks"] = std::move(tracks);
  j["verified"] = p.verified;
  j["notes"] = p.notes;
  return j;
}

// Gives 0 for an empty list, which callers read as no usable input.
std::uint16_t max_channels(const std::vector<audio::SupportedRange>& ranges) {
  std::uint16_t c = 0;
  for (const auto& r : ranges) c = std::max(c, r.channels);
  return c;
}

CaptureResult<Listing> listing(audio::AudioInput& input) {
  auto all = input.list();
  if (!all) return fail(CaptureError::device(all.error()));
  Listing out;
  if (all->default_device) {
    out.default_uid = all->default_device->uid;
    out.default_name = all->default_device->name;
  }
  for (auto& [d, ranges] : all->devices) {
    if (!d.name) continue;
    // A busy device is kept even without ranges, so that it still shows up as busy; an idle one
    // with no input channels is dropped.
    if (!d.busy && (ranges.empty() || max_channels(ranges) == 0)) continue;
    // The copies must be taken before the next line moves d away. Both vectors grow together to
    // keep their indices aligned.
    out.inputs.push_back({*d.name, d.uid, d.busy});
    out.devices.emplace_back(std::move(d), std::move(ranges));
  }
  return out;
}

// Gives each input a key distinct from the others and a name a user can tell apart. An id that no
// other input shares serves as the key; otherwise it is the plain name, or a numbered name where
// the plain one would be ambiguous. Numbered keys follow list order, so they can move to another
// device when the order changes.
std::vector<DesktopKey> desktop_keys(const std::vector<ListedInput>& inputs) {
  const std::size_t n = inputs.size();
  std::vector<std::optional<std::string>> unique(n);
  for (std::size_t k = 0; k < n; ++k) {
    const auto& uid = inputs[k].uid;
    if (!uid || trim(*uid).empty()) continue;
    const bool shared = std::ranges::any_of(
        inputs, [&](const ListedInput& o) { return &o != &inputs[k] && o.uid == *uid; });
    if (!shared) unique[k] = *uid;
  }
  // Holds all names and unique ids up front, so a numbered key can't collide with an input that
  // comes later in the list.
  std::vector<std::string> taken;
  for (const auto& i : inputs) taken.push_back(i.name);
  for (const auto& u : unique)
    if (u) taken.push_back(*u);
  auto is_taken = [&](const std::string& s) { return std::ranges::find(taken, s) != taken.end(); };

  std::vector<DesktopKey> out;
  for (std::size_t k = 0; k < n; ++k) {
    const std::string& name = inputs[k].name;
    std::vector<std::size_t> group;
    for (std::size_t j = 0; j < n; ++j)
      if (inputs[j].name == name) group.push_back(j);
    const std::size_t m = static_cast<std::size_t>(std::ranges::find(group, k) - group.begin());
    // A plain name equal to another input's id would give two inputs the same key, so it is
    // numbered too.
    const bool names_a_uid =
        std::ranges::any_of(std::views::iota(std::size_t{0}, n),
                            [&](std::size_t j) { return j != k && unique[j] == name; });

    DesktopKey key;
    if (unique[k]) {
      key.key = *unique[k];
    } else if (group.size() >= 2 || names_a_uid) {
      // Starts at the input's place among its namesakes: two inputs called "Mic" without ids
      // become "Mic#1" and "Mic#2". If a third is really named "Mic#1", they become "Mic#2" and
      // "Mic#3", the second because the first has added its key to taken.
      for (std::size_t i = m + 1;; ++i) {
        std::string candidate = name + "#" + std::to_string(i);
        if (!is_taken(candidate)) {
          taken.push_back(candidate);
          key.key = std::move(candidate);
          break;
        }
      }
    } else {
      key.key = name;
    }

    if (group.size() == 1) {
      key.name = name;
    } else {
      std::vector<std::optional<std::string>> serials;
      for (std::size_t j : group) serials.push_back(serial_of(inputs[j].uid));
      // Serials are shown only if every namesake has one and no two agree. Otherwise the whole
      // group falls back to positions, such as "Mic (1)" and "Mic (2)", so the two styles never
      // mix.
      bool distinct = std::ranges::all_of(serials, [](const auto& s) { return s.has_value(); });
      for (std::size_t a = 0; distinct && a < serials.size(); ++a)
        for (std::size_t b = a + 1; distinct && b < serials.size(); ++b)
          distinct = *serials[a] != *serials[b];
      key.name = name + " (" + (distinct ? *serials[m] : std::to_string(m + 1)) + ")";
    }
    out.push_back(std::move(key));
  }
  return out;
}

Json to_json(const InputDeviceInfo& info) {
  Json j;
  j["id"] = info.key;
  j["key"] = info.key;
  j["name"] = info.name;
  j["isDefault"] = info.is_default;
  j["maxInputChannels"] = info.max_input_channels;
  j["sampleRates"] = info.sample_rates;
  j["profile"] = info.profile ? to_json(*info.profile) : Json(nullptr);
  j["busy"] = info.busy;
  return j;
}

CaptureResult<std::vector<InputDeviceInfo>> list_inputs(audio::AudioInput& input) {
  auto l = listing(input);
  if (!l) return fail(l.error());
  const auto& default_name = l->default_name;
  const auto keys = desktop_keys(l->inputs);
  std::vector<InputDeviceInfo> out;
  bool marked = false;
  for (std::size_t k = 0; k < l->inputs.size(); ++k) {
    const auto& ranges = l->devices[k].second;
    InputDeviceInfo info;
    info.key = keys[k].key;
    info.name = keys[k].name;
    info.busy = l->inputs[k].busy;
    info.max_input_channels = max_channels(ranges);
    // Only ranges with the full channel count qualify: with 2 channels up to 48000 and 1 channel
    // up to 96000, the list is 44100 and 48000. A busy device without ranges gets no rates.
    for (std::uint32_t rate : {44100u, 48000u, 88200u, 96000u})
      if (std::ranges::any_of(ranges, [&](const audio::SupportedRange& r) {
            return r.channels == info.max_input_channels && r.min_rate <= rate &&
                   rate <= r.max_rate;
          }))
        info.sample_rates.push_back(rate);
    // Matches the device's own name, not the display name with its added serial or number.
    info.profile = profile_for(l->inputs[k].name);
    if (!marked) {
      const auto& uid = l->inputs[k].uid;
      // Ids decide when both sides have one; otherwise names are compared, which several inputs
      // may match. The marked flag then leaves only the first as default.
      info.is_default =
          (l->default_uid && uid) ? *l->default_uid == *uid : default_name == l->inputs[k].name;
      marked = info.is_default;
    }
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace kestrin::capture
