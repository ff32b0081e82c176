/*
 * Lets an end-to-end test build a mic out of a plain folder and script the fake ejector's answers.
 * ep2350_add_mic checks the size, WAV lengths and name, writes the files under the media root, and
 * only then registers the folder with the fake volume system, so the contents are in place when
 * the mic appears. ep2350_queue_eject pushes one result for the ejector to give.
 */
#include "src/testing/ep2350_test_hooks.h"

#include <filesystem>
#include <fstream>
#include <map>

namespace kestrin::testing {

namespace sfs = std::filesystem;

namespace {

// Builds a 44-byte WAV header followed by zero samples. Integers are pushed low byte first, as the
// format requires, whatever the host's byte order. A frame takes 2 bytes, so 24,000 frames give
// 48,000 bytes of data, a RIFF size of 48,036 and a file of 48,044 bytes. The caller's cap of
// 8,000,000 frames keeps these sizes well within 32 bits.
std::string silent_wav(std::uint32_t frames) {
  const std::uint32_t data = frames * 2;
  std::string out = "RIFF";
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  auto u16 = [&](std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
  };
  // The RIFF size counts what follows this field: 4 bytes for "WAVE", 24 for the fmt chunk, 8 for
  // the data chunk's header, then the samples.
  u32(36 + data);
  out += "WAVEfmt ";
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(48000);
  // Bytes per second: 48,000 frames of 2 bytes. The next two fields are the bytes per frame and
  // the bits per sample.
  u32(96000);
  u16(2);
  u16(16);
  out += "data";
  u32(data);
  out.append(data, '\0');
  return out;
}

}  // namespace

void add_ep2350_test_hooks(Plugin& plugin,
                           std::shared_ptr<volumes::testing::FakeVolumeSystem> system,
                           std::shared_ptr<volumes::testing::FakeEjector> ejector) {
  plugin.commands.add(Command::sync("ep2350_add_mic", [system](CommandCall& c) {
    auto name = c.args().required<std::string>("name");
    auto disk = c.args().required<std::string>("disk");
    auto serial = c.args().optional<std::string>("serial");
    auto files =
        c.args().optional<Json>("files").value_or(Json{{"config.json", "{}"}, {"1_.wav", "RIFF"}});
    const bool measure_free = c.args().optional<bool>("measureFree").value_or(false);
    const auto size = c.args().optional<std::uint64_t>("sizeBytes").value_or(1 << 20);
    // The limits are 256 and 1,024 clusters; the default of 1 MiB is 512.
    if (size < 524'288 || size > 2'097'152 || size % 2048 != 0)
      return Response::error("a mic holds 524288 to 2097152 bytes, in 2048-byte clusters");
    std::map<std::string, std::uint32_t> wavs;
    const Json silent = c.args().optional<Json>("silentWavs").value_or(Json::object());
    if (!silent.is_object()) c.args().fail("silentWavs", "a map of file names to frame counts");
    for (const auto& [rel, frames] : silent.items()) {
      // Compared as 64 bits before the narrowing below: 4,294,967,297 would otherwise wrap to 1
      // and pass. Negative and fractional numbers already fail the type test.
      if (!frames.is_number_unsigned() || frames.get<std::uint64_t>() > 8'000'000)
        c.args().fail("silentWavs", "frames are a count up to 8,000,000");
      wavs[rel] = frames.get<std::uint32_t>();
    }
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
      return Response::error("a mic's name is one folder name");
    const sfs::path media = c.ctx().folders().home / "ep2350-media";
    const sfs::path root = media / name;
    sfs::create_directories(root);
    for (const auto& [rel, text] : files.items()) {
      const sfs::path p = root / rel;
      if (!p.lexically_normal().string().starts_with(root.string()))
        return Response::error("a file path stays inside the mic");
      sfs::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary) << text.get<std::string>();
    }
    // Written after `files`, so a path named in both ends up as the silent WAV.
    for (const auto& [rel, frames] : wavs) {
      const sfs::path p = root / rel;
      if (!p.lexically_normal().string().starts_with(root.string()))
        return Response::error("a file path stays inside the mic");
      std::ofstream(p, std::ios::binary) << silent_wav(frames);
    }
    // The mount root is the shared parent folder, so each call sets the same value and several
    // mics can sit side by side.
    system->set_roots({media});
    system->add_mic(root, disk, serial, "4A1B-2C3D", size);
    if (measure_free) system->measure_free_from_files(root);
    return Response::json(Json{{"path", root.string()}});
  }));
  plugin.commands.add(Command::sync("ep2350_queue_eject", [ejector](CommandCall& c) {
    auto kind = c.args().required<std::string>("kind");
    auto detail = c.args().required<std::string>("detail");
    using Kind = volumes::EjectResult::Kind;
    // Any kind other than the two named here counts as ejected.
    Kind k = kind == "refused"       ? Kind::kRefused
             : kind == "not-started" ? Kind::kNotStarted
                                     : Kind::kEjected;
    ejector->push({k, detail});
    return Response::null();
  }));
}

void grant_ep2350_test_hooks(PermissionSet& permissions) {
  for (const char* name : {"ep2350_add_mic", "ep2350_queue_eject"})
    permissions.grant("kestrin-test", name);
}

}  // namespace kestrin::testing
